// A stand-in for the front panel: the serial I2C bridge board with an SH1106
// display behind it at bus address 0x78, a knob and a button, written from the
// bridge's wire bytes and the SH1106 command set.
//
// On its byte stream (a pseudo-terminal or a socket) it sends '-' at start, on
// request and, as a bridge that was reset, once a second while the host has
// sent nothing for 3 s (a synchronised host sends a keep-alive every second), answers every write frame (FF n addr data.. 1F) to 0x78 with 0x2F
// (0x2E while the display is switched absent, and for any other address),
// answers read frames (FD addr reg n, FE addr|1 n) with ',' n and n bytes (the
// SH1106 status byte: bit 6 set while the display is off), ignores keep-alives
// and sends the input bytes of knob steps (+1 0E, +4 0F, -1 0A, -4 0B) and of
// button down (0C) and up (0D). The SH1106 model keeps the 132-column RAM by
// pages, page and column addressing with auto-increment, display on and off,
// segment remap, COM scan direction, start line and display offset, and the
// commands whose argument comes in the next write.
//
// The visible 128 x 64 frame (dark while the display is off) is written as a
// 1-bit grey PNG (our encoder on zlib) to <folder>/panel.png after every step
// that changed it and when asked. It runs on the clock the caller hands to
// PanelSim_Step (monotonic ms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace panelsim {

constexpr int kColumns = 132;
constexpr int kPages = 8;
constexpr int kWidth = 128;
constexpr int kHeight = 64;
constexpr uint8_t kAddress = 0x78;

struct SH1106Model {
  uint8_t ram[kPages][kColumns] = {};
  int page = 0;
  int column = 0;
  bool on = false;
  bool remap = false;     // A1: segment 0 shows column 131
  bool scanDown = false;  // C8: COM 63 first
  bool inverse = false;   // A7
  bool allOn = false;     // A5
  int startLine = 0;
  int offset = 0;
  uint8_t contrast = 0x80;
  int argumentFor = 0;  // the command whose argument the next byte is; 0 none
  uint32_t commands = 0;
  uint32_t dataBytes = 0;
};

struct Panel {
  int fd = -1;
  bool socket = false;  // send() rather than write()
  std::string folder;   // where panel.png goes; empty: no file
  SH1106Model display;
  bool present = true;  // false: writes to 0x78 go unanswered by the bus (0x2E)
  std::vector<uint8_t> rx;   // bytes of an unfinished frame
  std::vector<uint8_t> tx;   // bytes not yet written
  uint32_t writeFrames = 0;  // write frames taken (any address)
  uint32_t acked = 0, nacked = 0, keepAlives = 0, reads = 0;
  uint32_t dropped = 0;  // bytes outside any frame (not keep-alives) and unterminated frames
  bool changed = false;  // the visible frame changed since the last picture
  uint32_t pictures = 0;
  uint64_t now = 0;
  uint64_t lastHostByte = 0;  // monotonic ms; 0 never
  uint64_t lastAnnounce = 0;
  bool announced = false;
  std::vector<std::string> log;  // one line per event of note (start, input, presence)
};

// Takes the byte stream fd (not owned); the first step sends '-'.
void PanelSim_Initialize(Panel* panel, int fd, bool socket, const std::string& folder);
void PanelSim_Step(Panel* panel, uint64_t now);  // reads, answers, writes the picture when changed
void PanelSim_Feed(Panel* panel, const uint8_t* bytes, size_t n);  // host bytes, as if read from the stream
void PanelSim_Restart(Panel* panel);              // sends '-' (the bridge reset)
void PanelSim_Knob(Panel* panel, int steps);      // as +-4 and +-1 steps
void PanelSim_ButtonDown(Panel* panel);
void PanelSim_ButtonUp(Panel* panel);
void PanelSim_SetPresent(Panel* panel, bool present);
// Without a stream (fd -1) the answers and input bytes wait here for the caller.
std::vector<uint8_t> PanelSim_TakeOutput(Panel* panel);

// The visible frame: 1 lit, row-major 128 x 64; all dark while the display is off.
std::vector<uint8_t> PanelSim_Visible(const Panel* panel);
bool PanelSim_Pixel(const Panel* panel, int x, int y);
// The PNG of the visible frame; WritePicture puts it at <folder>/panel.png
// (through a scratch file and rename). True when written.
std::vector<uint8_t> PanelSim_Png(const Panel* panel);
bool PanelSim_WritePicture(Panel* panel);
std::string PanelSim_PicturePath(const Panel* panel);

// A 1-bit grey PNG of rows of w pixels (lit 1: white).
std::vector<uint8_t> Png_Encode1Bit(const std::vector<uint8_t>& pixels, int w, int h);

}  // namespace panelsim
