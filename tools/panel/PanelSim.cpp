// The front-panel stand-in; see PanelSim.h.
#include "PanelSim.h"

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace panelsim {

namespace {

constexpr size_t kMaxRx = 4096;  // a frame is at most 259 bytes; more is never held

void Send(Panel* p, uint8_t byte) { p->tx.push_back(byte); }

void Flush(Panel* p) {
  if (p->fd < 0 || p->tx.empty()) return;
  ssize_t n = p->socket ? send(p->fd, p->tx.data(), p->tx.size(), MSG_NOSIGNAL) : write(p->fd, p->tx.data(), p->tx.size());
  if (n > 0) p->tx.erase(p->tx.begin(), p->tx.begin() + n);
  if (p->tx.size() > 65536) p->tx.clear();  // nobody reads: drop rather than grow
}

// Two-byte commands: the argument comes in the next command byte.
bool TakesArgument(uint8_t c) {
  switch (c) {
    case 0x81: case 0xA8: case 0xAD: case 0xD3: case 0xD5: case 0xD9: case 0xDA: case 0xDB:
    case 0x8D: case 0x20:  // charge pump and addressing mode, sent by the driver's sequence
      return true;
    default:
      return false;
  }
}

void Command(SH1106Model* d, uint8_t c) {
  d->commands++;
  if (d->argumentFor) {
    int command = d->argumentFor;
    d->argumentFor = 0;
    if (command == 0x81) d->contrast = c;
    else if (command == 0xD3) d->offset = c & 63;
    return;
  }
  if (TakesArgument(c)) {
    d->argumentFor = c;
    return;
  }
  if (c <= 0x0F) d->column = (d->column & 0xF0) | c;
  else if (c <= 0x1F) d->column = (d->column & 0x0F) | ((c & 0x0F) << 4);
  else if (c >= 0x40 && c <= 0x7F) d->startLine = c & 63;
  else if (c == 0xA0 || c == 0xA1) d->remap = c == 0xA1;
  else if (c == 0xA4 || c == 0xA5) d->allOn = c == 0xA5;
  else if (c == 0xA6 || c == 0xA7) d->inverse = c == 0xA7;
  else if (c == 0xAE || c == 0xAF) d->on = c == 0xAF;
  else if (c >= 0xB0 && c <= 0xB7) d->page = c & 7;
  else if (c == 0xC0 || c == 0xC8) d->scanDown = c == 0xC8;
  // 0x2E (scroll off), 0xE3 (no operation), 0xE0/0xEE and the pump voltages change nothing here.
}

void Data(SH1106Model* d, uint8_t byte) {
  d->dataBytes++;
  if (d->column >= kColumns) return;  // past the last column nothing is stored
  d->ram[d->page][d->column++] = byte;
}

// The bytes after the address of a write to the display: control bytes
// (bit 7: one byte follows, then another control byte; bit 6: data).
void Write(SH1106Model* d, const uint8_t* bytes, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t control = bytes[i++];
    bool data = control & 0x40;
    if (control & 0x80) {
      if (i < n) data ? Data(d, bytes[i++]) : Command(d, bytes[i++]);
      continue;
    }
    for (; i < n; i++) data ? Data(d, bytes[i]) : Command(d, bytes[i]);
  }
}

void Answer(Panel* p, uint8_t address, uint8_t n) {
  p->reads++;
  if (n < 1 || n > 32) return;  // the bridge answers 1..32 bytes only
  Send(p, ',');
  Send(p, n);
  bool display = (address & 0xFE) == kAddress && p->present;
  uint8_t status = display && !p->display.on ? 0x40 : 0x00;
  for (int i = 0; i < n; i++) Send(p, display ? status : 0);
}

// One frame off the front of rx; false when it needs more bytes.
bool TakeFrame(Panel* p) {
  std::vector<uint8_t>& rx = p->rx;
  uint8_t b = rx[0];
  if (b == 0xFF) {
    if (rx.size() < 2) return false;
    size_t n = rx[1], total = 4 + n;
    if (rx.size() < total) return false;
    if (rx[total - 1] != 0x1F) {  // not a frame: resynchronise on the next byte
      p->dropped++;
      rx.erase(rx.begin());
      return true;
    }
    p->writeFrames++;
    uint8_t address = rx[2] & 0xFE;
    if (address == kAddress && p->present) {
      Write(&p->display, rx.data() + 3, n);
      p->acked++;
      Send(p, 0x2F);
    } else {
      p->nacked++;
      Send(p, 0x2E);
    }
    rx.erase(rx.begin(), rx.begin() + (long)total);
    return true;
  }
  if (b == 0xFD) {
    if (rx.size() < 4) return false;
    Answer(p, rx[1], rx[3]);
    rx.erase(rx.begin(), rx.begin() + 4);
    return true;
  }
  if (b == 0xFE) {
    if (rx.size() < 3) return false;
    Answer(p, rx[1], rx[2]);
    rx.erase(rx.begin(), rx.begin() + 3);
    return true;
  }
  if (b == 0x1F) p->keepAlives++;
  else p->dropped++;
  rx.erase(rx.begin());  // keep-alives and stray bytes
  return true;
}

void Process(Panel* p) {
  while (!p->rx.empty() && TakeFrame(p)) {
  }
}

void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  uint32_t n = (uint32_t)data.size();
  for (int s = 24; s >= 0; s -= 8) png.push_back((uint8_t)(n >> s));
  size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  uint32_t crc = (uint32_t)crc32(0L, png.data() + start, (uInt)(png.size() - start));
  for (int s = 24; s >= 0; s -= 8) png.push_back((uint8_t)(crc >> s));
}

}  // namespace

void PanelSim_Initialize(Panel* p, int fd, bool socket, const std::string& folder) {
  *p = Panel();
  p->fd = fd;
  p->socket = socket;
  p->folder = folder;
  p->changed = true;  // the first picture shows the dark panel
}

void PanelSim_Restart(Panel* p) {
  p->rx.clear();
  Send(p, '-');
  p->lastAnnounce = p->now;
  p->announced = true;
  p->log.push_back("start");
}

void PanelSim_Feed(Panel* p, const uint8_t* bytes, size_t n) {
  std::vector<uint8_t> before;
  const bool watch = !p->changed;
  if (watch) before = PanelSim_Visible(p);
  if (n) p->lastHostByte = p->now ? p->now : 1;
  p->rx.insert(p->rx.end(), bytes, bytes + n);
  Process(p);  // leaves at most one unfinished frame
  if (p->rx.size() > kMaxRx) p->rx.clear();
  if (watch && PanelSim_Visible(p) != before) p->changed = true;
}

void PanelSim_Step(Panel* p, uint64_t now) {
  p->now = now;
  if (p->fd >= 0) {
    uint8_t buffer[512];
    for (int round = 0; round < 64; round++) {
      ssize_t n = p->socket ? recv(p->fd, buffer, sizeof buffer, MSG_DONTWAIT) : read(p->fd, buffer, sizeof buffer);
      if (n <= 0) break;
      PanelSim_Feed(p, buffer, (size_t)n);
    }
  }
  // A host that is silent has not seen us start (or has lost us): announce again.
  bool silent = !p->lastHostByte || now - p->lastHostByte >= 3000;
  if (!p->announced || (silent && now - p->lastAnnounce >= 1000)) PanelSim_Restart(p);
  Flush(p);
  if (p->changed && !p->folder.empty()) PanelSim_WritePicture(p);
}

void PanelSim_Knob(Panel* p, int steps) {
  while (steps >= 4) Send(p, 0x0F), steps -= 4;
  while (steps <= -4) Send(p, 0x0B), steps += 4;
  while (steps > 0) Send(p, 0x0E), steps--;
  while (steps < 0) Send(p, 0x0A), steps++;
  p->log.push_back("knob");
}

void PanelSim_ButtonDown(Panel* p) {
  Send(p, 0x0C);
  p->log.push_back("down");
}

void PanelSim_ButtonUp(Panel* p) {
  Send(p, 0x0D);
  p->log.push_back("up");
}

void PanelSim_SetPresent(Panel* p, bool present) {
  p->present = present;
  p->log.push_back(present ? "present" : "absent");
}

std::vector<uint8_t> PanelSim_TakeOutput(Panel* p) {
  std::vector<uint8_t> out;
  out.swap(p->tx);
  return out;
}

bool PanelSim_Pixel(const Panel* p, int x, int y) {
  const SH1106Model& d = p->display;
  if (x < 0 || x >= kWidth || y < 0 || y >= kHeight || !d.on) return false;
  if (d.allOn) return true;
  int row = ((d.scanDown ? kHeight - 1 - y : y) + d.startLine + d.offset) & 63;
  int column = d.remap ? kColumns - 1 - (x + 2) : x + 2;
  bool lit = (d.ram[row / 8][column] >> (row % 8)) & 1;
  return lit != d.inverse;
}

std::vector<uint8_t> PanelSim_Visible(const Panel* p) {
  std::vector<uint8_t> out((size_t)kWidth * kHeight);
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) out[(size_t)y * kWidth + x] = PanelSim_Pixel(p, x, y) ? 1 : 0;
  return out;
}

std::vector<uint8_t> Png_Encode1Bit(const std::vector<uint8_t>& pixels, int w, int h) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> png(kSignature, kSignature + 8);
  std::vector<uint8_t> header;
  for (uint32_t v : {(uint32_t)w, (uint32_t)h})
    for (int s = 24; s >= 0; s -= 8) header.push_back((uint8_t)(v >> s));
  header.insert(header.end(), {1, 0, 0, 0, 0});  // bit depth 1, grey, deflate, no filter choice, no interlace
  Chunk(png, "IHDR", header);
  size_t stride = (size_t)(w + 7) / 8;
  std::vector<uint8_t> raw;
  raw.reserve((stride + 1) * (size_t)h);
  for (int y = 0; y < h; y++) {
    raw.push_back(0);  // filter: none
    for (size_t b = 0; b < stride; b++) {
      uint8_t byte = 0;
      for (int bit = 0; bit < 8; bit++) {
        int x = (int)b * 8 + bit;
        if (x < w && pixels[(size_t)y * (size_t)w + (size_t)x]) byte |= (uint8_t)(0x80 >> bit);
      }
      raw.push_back(byte);
    }
  }
  uLongf size = compressBound((uLong)raw.size());
  std::vector<uint8_t> packed(size);
  if (compress2(packed.data(), &size, raw.data(), (uLong)raw.size(), 9) != Z_OK) return {};
  packed.resize(size);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  return png;
}

std::vector<uint8_t> PanelSim_Png(const Panel* p) { return Png_Encode1Bit(PanelSim_Visible(p), kWidth, kHeight); }

std::string PanelSim_PicturePath(const Panel* p) { return p->folder + "/panel.png"; }

bool PanelSim_WritePicture(Panel* p) {
  if (p->folder.empty()) return false;
  std::vector<uint8_t> png = PanelSim_Png(p);
  std::string path = PanelSim_PicturePath(p), scratch = p->folder + "/.panel.png.tmp";
  FILE* f = fopen(scratch.c_str(), "wb");
  if (!f) return false;
  bool ok = !png.empty() && fwrite(png.data(), 1, png.size(), f) == png.size();
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(scratch.c_str(), path.c_str()) != 0) {
    unlink(scratch.c_str());
    return false;
  }
  p->changed = false;
  p->pictures++;
  return true;
}

}  // namespace panelsim
