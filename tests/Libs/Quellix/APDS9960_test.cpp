// The software I2C master and the APDS-9960 driver against a bus model of ours:
// two open-drain lines (low while either side pulls low) and a slave that
// decodes conditions and bits on the clock edges, with an APDS-9960 register file.
#include "Quellix/APDS9960.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

namespace {

struct BusModel {
  enum State { IDLE, ADDR, REG, DATA, READ, IGNORE };
  int clock = 1, masterData = 1, slaveData = 1;
  State state = IDLE;
  int count = 0;
  uint8_t shift = 0, current = 0, pointer = 0;
  uint8_t address = 0x39;  // 7-bit
  bool nackData = false, nackRegister = false;
  uint8_t regs[256] = {};
  std::deque<uint8_t> fifo;
  std::vector<std::string> events;  // "S", "P", "W addr", ...
  std::vector<uint8_t> written;      // bytes received after a register byte
  int acquires = 0, releases = 0;

  int Level() const { return masterData && slaveData; }
  uint8_t Fetch() {
    uint8_t v;
    if (pointer >= 0xFC) {
      v = fifo.empty() ? 0 : fifo.front();
      if (!fifo.empty()) fifo.pop_front();
    } else if (pointer == 0xAE) {
      v = (uint8_t)(fifo.size() / 4);
    } else if (pointer == 0xAF) {
      v = fifo.empty() ? 0 : 1;
    } else {
      v = regs[pointer];
    }
    if (pointer < 0xFC) pointer++;
    return v;
  }
  void SetData(int v) {
    int before = Level();
    masterData = v;
    int after = Level();
    if (!clock) return;
    if (before && !after) {
      events.push_back("S");
      state = ADDR;
      count = 0;
      shift = 0;
      slaveData = 1;
    } else if (!before && after) {
      events.push_back("P");
      state = IDLE;
      slaveData = 1;
    }
  }
  void SetClock(int v) {
    if (!clock && v) Rise();
    if (clock && !v) { clock = v; Fall(); return; }
    clock = v;
  }
  void Rise() {
    count++;
    if (state == READ) {
      if (count == 9 && Level()) state = IGNORE;  // master's not-acknowledge
      return;
    }
    if (count <= 8 && (state == ADDR || state == REG || state == DATA)) shift = (uint8_t)(shift << 1 | Level());
  }
  void Fall() {
    if (state == READ) {
      if (count < 8) slaveData = (current >> (7 - count)) & 1;
      else if (count == 8) slaveData = 1;
      else if (count == 9) {
        count = 0;
        current = Fetch();
        slaveData = current >> 7;
      }
      return;
    }
    if (state != ADDR && state != REG && state != DATA) return;
    if (count == 8) {
      bool ack = true;
      if (state == ADDR) {
        ack = (shift >> 1) == address;
        char t[16];
        snprintf(t, sizeof(t), "%c %02X", shift & 1 ? 'R' : 'W', shift);
        events.push_back(t);
      } else if (state == REG) {
        ack = !nackRegister;
        pointer = shift;
      } else {
        ack = !nackData;
        if (ack) {
          written.push_back(shift);
          regs[pointer++] = shift;
        }
      }
      slaveData = ack ? 0 : 1;
      if (!ack) state = IGNORE;
    } else if (count == 9) {
      slaveData = 1;
      count = 0;
      if (state == ADDR) {
        if (shift & 1) {
          state = READ;
          current = Fetch();
          slaveData = current >> 7;
        } else {
          state = REG;
        }
      } else {
        state = DATA;
      }
      shift = 0;
    }
  }
};

BusModel* g_Bus;
uint64_t g_Now;
const I2CLines kLines = {
    [](int v) { g_Bus->SetClock(v); }, [](int v) { g_Bus->SetData(v); }, []() { return g_Bus->Level(); },
    []() { g_Bus->acquires++; }, []() { g_Bus->releases++; }};

struct SoftI2CTest : ::testing::Test {
  BusModel bus;
  I2C i2c;
  APDS9960 sensor;
  void SetUp() override {
    g_Bus = &bus;
    g_Now = 1000;
    I2C_SetLines(&kLines);
    APDS9960_SetClock([]() { return g_Now++; });
    I2C_Initialize(&i2c);
    bus.regs[0x92] = 0xAB;
    APDS9960_Initialize(&sensor, &i2c, 0x39 << 1);
  }
  void TearDown() override {
    I2C_SetLines(nullptr);
    APDS9960_SetClock(nullptr);
  }
};

TEST_F(SoftI2CTest, WritesAndReadsMostSignificantBitFirst) {
  const uint8_t data[] = {0xA5, 0x01};
  EXPECT_EQ(0, I2C_WriteBuffer(&i2c, 0x72, 0x10, 1, data, 2));
  EXPECT_EQ(0xA5, bus.regs[0x10]);
  EXPECT_EQ(0x01, bus.regs[0x11]);
  EXPECT_EQ((std::vector<std::string>{"S", "W 72", "P"}), bus.events);
  bus.events.clear();
  bus.regs[0x20] = 0x3C;
  bus.regs[0x21] = 0x81;
  uint8_t got[2] = {};
  EXPECT_EQ(0, I2C_ReadBuffer(&i2c, 0x72, 0x20, 1, got, 2));
  EXPECT_EQ(0x3C, got[0]);
  EXPECT_EQ(0x81, got[1]);
  EXPECT_EQ((std::vector<std::string>{"S", "W 72", "S", "R 73", "P"}), bus.events);
  EXPECT_EQ(bus.acquires, bus.releases);
  bus.events.clear();
  EXPECT_EQ(0, I2C_ReadFromReg(&i2c, 0x72, 0x21, got, 1));
  EXPECT_EQ(0x81, got[0]);
  EXPECT_EQ((std::vector<std::string>{"S", "W 72", "P", "S", "W 72", "S", "R 73", "P"}), bus.events);
}

TEST_F(SoftI2CTest, ResultCodes) {
  const uint8_t data[] = {1, 2};
  uint8_t got[2];
  EXPECT_EQ(1, I2C_Write(&i2c, 0x50, data, 2));  // nobody at 0x28
  EXPECT_EQ(1, I2C_ReadBuffer(&i2c, 0x50, 0, 1, got, 2));
  EXPECT_EQ(1, I2C_BeginTransmission(&i2c, 0x50, 0));
  EXPECT_EQ(0, i2c.open);
  EXPECT_EQ("P", bus.events.back());
  bus.nackRegister = true;
  EXPECT_EQ(2, I2C_WriteBuffer(&i2c, 0x72, 0x10, 1, data, 2));
  EXPECT_EQ(2, I2C_ReadBuffer(&i2c, 0x72, 0x10, 1, got, 2));
  bus.nackRegister = false;
  bus.nackData = true;
  EXPECT_EQ(3, I2C_WriteBuffer(&i2c, 0x72, 0x10, 1, data, 2));
  EXPECT_EQ(0, I2C_Write(&i2c, 0x72, data, 1));  // the first byte is the register here
  EXPECT_EQ(2, I2C_Write(&i2c, 0x72, data, 2));
  bus.nackData = false;
  EXPECT_EQ(0, I2C_BeginTransmission(&i2c, 0x72, 0));
  EXPECT_EQ(2, I2C_BeginTransmission(&i2c, 0x72, 0));
  EXPECT_EQ(0, I2C_EndTransmission(&i2c));
  EXPECT_EQ(0, i2c.open);
  EXPECT_EQ(bus.acquires, bus.releases);
}

TEST_F(SoftI2CTest, SensorWithoutEnablesReadsNothing) {
  EXPECT_EQ(0u, APDS9960_read(&sensor, 0x92, nullptr, 1));
  EXPECT_EQ(0, APDS9960_read8(&sensor, 0x92));
  EXPECT_EQ(1, APDS9960_Begin(&sensor, 10, 1));
  EXPECT_TRUE(bus.events.empty());
}

TEST_F(SoftI2CTest, BeginConfiguresTheSensor) {
  APDS9960_AttachBus(&sensor);
  bus.regs[0x92] = 0xAA;
  EXPECT_EQ(1, APDS9960_Begin(&sensor, 10, 1));
  bus.regs[0x92] = 0xAB;
  EXPECT_EQ(0, APDS9960_Begin(&sensor, 10, 1));
  EXPECT_EQ(252, bus.regs[0x81]);  // 256 - 10 / 2.78
  EXPECT_EQ(0x01, bus.regs[0x80]);  // powered on, all else off
  EXPECT_EQ(0x00, bus.regs[0xAA]);
  EXPECT_EQ(0x40, bus.regs[0xA2]);
  EXPECT_EQ(0x40, bus.regs[0xA3]);
  EXPECT_EQ(50, bus.regs[0xA0]);
  EXPECT_EQ(0x01, bus.regs[0x8F]);  // ADC gain 1, proximity gain 0
  EXPECT_EQ(0xC9, bus.regs[0xA6]);
  EXPECT_EQ(1, g_I2C_SpeedFast);  // restored after each transfer
  APDS9960_setProxPulse(&sensor, 2, 0);
  EXPECT_EQ(0x80, bus.regs[0x8E]);
  APDS9960_setProxPulse(&sensor, 1, 200);
  EXPECT_EQ(0x7F, bus.regs[0x8E]);
  APDS9960_setProximityInterruptThreshold(&sensor, 3, 200, 9);
  EXPECT_EQ(0x70, bus.regs[0x8C]);
  APDS9960_setIntLimits(&sensor, 0x1234, 0xABCD);
  EXPECT_EQ(0x34, bus.regs[0x84]);
  EXPECT_EQ(0xAB, bus.regs[0x87]);
  APDS9960_setADCIntegrationTime(&sensor, 2000);
  EXPECT_EQ(0, bus.regs[0x81]);
  bus.regs[0x94] = 0x10; bus.regs[0x95] = 0x02;  // clear, low byte first
  bus.regs[0x96] = 0x01;
  uint16_t r, g, b, c;
  APDS9960_getColorData(&sensor, &r, &g, &b, &c);
  EXPECT_EQ(0x0210, c);
  EXPECT_EQ(1, r);
  bus.regs[0x40] = 0x12; bus.regs[0x41] = 0x34;
  EXPECT_EQ(0x1234, APDS9960_read16(&sensor, 0x40));
  EXPECT_EQ(0x3412, APDS9960_read16R(&sensor, 0x40));
}

TEST_F(SoftI2CTest, GestureSequences) {
  APDS9960_AttachBus(&sensor);
  struct Case {
    std::vector<uint8_t> fifo;  // datasets of up, down, left, right
    uint8_t want;
  } cases[] = {
      {{}, APDS9960_NONE},
      {{50, 10, 30, 30, 10, 50, 30, 30}, APDS9960_UP},  // the down counter first, then up - down < 0
      {{10, 50, 30, 30, 50, 10, 30, 30}, APDS9960_DOWN},
      {{30, 30, 50, 10, 30, 30, 10, 50}, APDS9960_LEFT},
      {{30, 30, 10, 50, 30, 30, 50, 10}, APDS9960_RIGHT},
      {{50, 10, 10, 50, 10, 50, 50, 10}, APDS9960_RIGHT},  // left or right replaces up or down
      {{30, 40, 30, 30, 40, 30, 30, 30}, APDS9960_NONE},    // differences below 14
  };
  for (const Case& c : cases) {
    bus.fifo.assign(c.fifo.begin(), c.fifo.end());
    EXPECT_EQ(c.want, APDS9960_readGesture(&sensor)) << (int)c.want;
    EXPECT_EQ(0, sensor.upCount + sensor.downCount + sensor.leftCount + sensor.rightCount);
  }
}

TEST(APDS9960Colour, TemperatureAndLux) {
  // numpy's inverse of McCamy's matrix for D65 (x 0.3127, y 0.3290, Y = 1000).
  FILE* p = popen("/usr/bin/python3 -c \"import numpy as n;"
                  "m=n.array([[-0.14282,1.54924,-0.95641],[-0.32466,1.57837,-0.73191],[-0.68202,0.77073,0.56332]]);"
                  "Y=1000.0;x=0.3127;y=0.3290;X=x*Y/y;Z=(1-x-y)*Y/y;"
                  "print(*[int(round(v)) for v in n.linalg.solve(m,[X,Y,Z])])\"", "r");
  ASSERT_TRUE(p);
  int r = 0, g = 0, b = 0;
  ASSERT_EQ(3, fscanf(p, "%d %d %d", &r, &g, &b));
  pclose(p);
  uint16_t cct = APDS9960_calculateColorTemperature((uint16_t)r, (uint16_t)g, (uint16_t)b);
  EXPECT_NEAR(6500, cct, 60);
  EXPECT_NEAR(1000, APDS9960_calculateLux((uint16_t)r, (uint16_t)g, (uint16_t)b), 3);
  EXPECT_EQ(0, APDS9960_calculateColorTemperature(0, 0, 0));  // dark
  EXPECT_EQ(0, APDS9960_calculateLux(65535, 0, 65535));        // negative Y
  EXPECT_EQ(65535, APDS9960_calculateLux(0, 65535, 0));
}

}  // namespace
