// Test helper: a behavioural model of the devices on a module bus (battery modules, the bus converter, the
// strings' current sensors, relay/aux devices) answering on the master side of a pty pair.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "lib/dolvapi/tests/busSim.h"
#include "lib/dolvapi/tests/ptyPair.h"

struct SimModule {
  uint16_t address = 0;  // 0: not addressed yet
  uint8_t type = 0;      // as command 0x22 reports it
  uint8_t hw[2] = {3, 4};
  uint8_t sw[3] = {2, 1, 0};
  uint8_t temperature = 128;  // code: 2 x degrees Celsius + 78
  uint16_t voltage = 13500;   // mV
  uint8_t bypass = 0;
  uint16_t state = 0x1000;    // state word; bit 0x1000 is the configuration bit
  uint16_t impedance = 450;   // 0.01 units
  bool impedanceCached = false;
  uint16_t ext[2] = {0, 0};   // the two words of command 0x44
  uint8_t extBytes[2] = {0, 0};
  std::map<uint8_t, uint16_t> registers = {{0x30, 255}, {0x31, 1},      {0x33, 0xFFFF}, {0x34, 10},
                                           {0x35, 0xFFFF}, {0x36, 1}, {0x37, 0}, {0x38, 255}, {0x42, 8}};
  bool equalizing = false;
  uint16_t equalizeMillivolts = 0;
  int flashes = 0;
  uint8_t lastFlash = 0;
  bool present = true;  // false: never answers
  int silent = 0;       // the next this many requests to the module go unanswered
};

struct SimSensor {
  uint8_t hw[2] = {4, 0};
  uint8_t sw[3] = {1, 0, 0};
  int32_t value = 0;      // first value of 0x70/0x74: with revision above 3, tenths of an ampere per ampMultiplier
  uint16_t second = 0;    // second value (AC in tenths)
  int32_t pair[2] = {0, 0};
  int32_t value76 = 0;
  uint16_t word76 = 0;
  bool present = true;
  int silent = 0;
  std::vector<std::vector<uint8_t>> commands;  // 0x71/0x78 requests: command, data byte
};

struct SimRelay {
  uint8_t inputs = 0;
  uint8_t relays = 0;
  bool present = true;
};

struct SimBatteryState {
  std::vector<SimModule> modules;  // in the order they sit on the bus
  uint8_t converterVersion = 5;
  bool converterPresent = true;
  uint8_t clock[6] = {0x26, 0x01, 0x15, 0x12, 0x30, 0x00};  // BCD: year, month, day, hours, minutes, seconds
  uint16_t converterCounters[2][3] = {{1, 2, 3}, {4, 5, 6}};
  int converterCmd84 = 0;
  std::vector<SimSensor> sensors;  // sensor n at 1001 + n
  std::vector<SimRelay> relays;    // device n at 0x8000 + n
  int broadcast02 = 0;
};

class SimBattery {
 public:
  explicit SimBattery(const PtyPair& pty) : sim_(pty) {
    sim_.respond([this](const std::vector<uint8_t>& request) { return answer(request); });
  }
  SimBattery(const SimBattery&) = delete;
  SimBattery& operator=(const SimBattery&) = delete;

  // Changes or reads the model under its lock: edit([](SimBatteryState& s) { ... }).
  template <class F>
  auto edit(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(state_);
  }
  SimBatteryState snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  BusSim& sim() { return sim_; }

  // n modules of the given type, addressed 1..n unless `addressed` is false, voltages in mV.
  static std::vector<SimModule> modules(int n, uint8_t type, bool addressed = true, uint16_t millivolts = 13500) {
    std::vector<SimModule> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      out[static_cast<size_t>(i)].address = addressed ? static_cast<uint16_t>(i + 1) : 0;
      out[static_cast<size_t>(i)].type = type;
      out[static_cast<size_t>(i)].voltage = millivolts;
    }
    return out;
  }

  // Requests seen with the given command (and address, unless 0), in order.
  std::vector<std::vector<uint8_t>> requestsFor(uint8_t command, uint16_t address = 0) {
    std::vector<std::vector<uint8_t>> out;
    for (auto& r : sim_.requests())
      if (r[3] == command && (address == 0 || (r[1] << 8 | r[2]) == address)) out.push_back(r);
    return out;
  }

 private:
  using Bytes = std::vector<uint8_t>;

  static Bytes signedBytes(int32_t v) {
    const uint32_t m = static_cast<uint32_t>(std::abs(v));
    return {static_cast<uint8_t>(v < 0 ? 1 : 0), static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m)};
  }
  static Bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
  static Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  SimModule* moduleAt(uint16_t address) {
    for (auto& m : state_.modules)
      if (m.present && m.address == address && address != 0) return &m;
    return nullptr;
  }

  Bytes answer(const Bytes& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint16_t address = static_cast<uint16_t>(request[1] << 8 | request[2]);
    const uint8_t command = request[3];
    const uint8_t* d = request.data() + 4;
    if (address == 0xFFFF) return broadcast(command, d);
    if (address == 1000) return converter(command, d);
    if (address >= 1001 && address < 1001 + state_.sensors.size()) return sensor(address - 1001u, command, d);
    if (address >= 0x8000 && address < 0x8000 + state_.relays.size()) return relay(address - 0x8000u, command, d);
    SimModule* m = moduleAt(address);
    if (!m) return {};
    if (m->silent > 0) {
      --m->silent;
      return {};
    }
    return module(*m, command, d);
  }

  Bytes broadcast(uint8_t command, const uint8_t* d) {
    switch (command) {
      case 0x02:
        ++state_.broadcast02;
        return {};
      case 0x15:
        for (auto& m : state_.modules) equalize(m, d);
        return {};
      case 0xFC:
        for (auto& m : state_.modules) flash(m, d[0]);
        return {};
      case 0xFF: {  // address mode: the first module without an address takes the one offered
        const uint16_t offered = static_cast<uint16_t>(d[0] << 8 | d[1]);
        for (auto& m : state_.modules)
          if (m.present && m.address == 0) {
            m.address = offered;
            return simFrame(offered, 0xFF, be16(offered));
          }
        return {};
      }
      case 0xFD:  // address query: the first module on the bus names its address
        for (auto& m : state_.modules)
          if (m.present) return simFrame(m.address, 0xFD, cat({0}, be16(m.address)));
        return {};
      default:
        return {};
    }
  }

  Bytes converter(uint8_t command, const uint8_t* d) {
    if (!state_.converterPresent) return {};
    switch (command) {
      case 0x21:
        return simFrame(1000, command, {state_.converterVersion});
      case 0x80:
        return simFrame(1000, command, Bytes(state_.clock, state_.clock + 6));
      case 0x81:
        std::copy(d, d + 6, state_.clock);
        return simFrame(1000, command, Bytes(d, d + 6));
      case 0x84:  // older converters do not know it
        if (state_.converterVersion < 5) return {};
        ++state_.converterCmd84;
        return simFrame(1000, command, {0});
      case 0xE0: {
        if (state_.converterVersion < 5) return {};
        const auto& c = state_.converterCounters[d[0] ? 1 : 0];
        return simFrame(1000, command, cat(cat(be16(c[0]), be16(c[1])), be16(c[2])));
      }
      case 0x50:
        return simFrame(1000, command, {d[0]});
      default:
        return {};
    }
  }

  Bytes sensor(size_t n, uint8_t command, const uint8_t* d) {
    SimSensor& s = state_.sensors[n];
    const uint16_t address = static_cast<uint16_t>(1001 + n);
    if (!s.present) return {};
    if (s.silent > 0) {
      --s.silent;
      return {};
    }
    switch (command) {
      case 0x20:
        return simFrame(address, command, {s.hw[0], s.hw[1]});
      case 0x21:
        return simFrame(address, command, {s.sw[0], s.sw[1], s.sw[2]});
      case 0x70:
      case 0x74:
        return simFrame(address, command, cat(signedBytes(s.value), be16(s.second)));
      case 0x76:
        return simFrame(address, command, cat(signedBytes(s.value76), be16(s.word76)));
      case 0x77:
        return simFrame(address, command, cat(signedBytes(s.pair[0]), signedBytes(s.pair[1])));
      case 0x71:
      case 0x78:
        s.commands.push_back({command, d[0]});
        return {};
      default:
        return {};
    }
  }

  Bytes relay(size_t n, uint8_t command, const uint8_t* d) {
    SimRelay& r = state_.relays[n];
    const uint16_t address = static_cast<uint16_t>(0x8000 + n);
    if (!r.present) return {};
    if (command == 0x14) return simFrame(address, command, {r.inputs, r.relays});
    if (command == 0x50) {
      r.relays = d[0];
      return simFrame(address, command, {r.relays});
    }
    return {};
  }

  static void equalize(SimModule& m, const uint8_t* d) {
    if (d[0] == 1) {
      m.equalizing = true;
      m.equalizeMillivolts = static_cast<uint16_t>(d[1] << 8 | d[2]);
    } else if (d[0] == 2) {
      m.equalizing = false;
      m.equalizeMillivolts = 0;
    }
  }
  static void flash(SimModule& m, uint8_t how) {
    ++m.flashes;
    m.lastFlash = how;
  }

  Bytes module(SimModule& m, uint8_t command, const uint8_t* d) {
    const uint16_t a = m.address;
    const bool noData = std::all_of(d, d + 6, [](uint8_t b) { return b == 0; });
    switch (command) {
      case 0x11:
        return simFrame(a, command, {m.temperature});
      case 0x12:
        return simFrame(a, command, be16(m.voltage));
      case 0x13:
        return simFrame(a, command, cat(be16(m.impedance), {static_cast<uint8_t>(m.impedanceCached ? 0xFF : 0)}));
      case 0x14:
        return simFrame(a, command, cat(cat({m.temperature}, be16(m.voltage)), cat({m.bypass}, be16(m.state))));
      case 0x15:
        equalize(m, d);
        return simFrame(a, command, {d[0], d[1], d[2]});
      case 0x20:
        return simFrame(a, command, {m.hw[0], m.hw[1]});
      case 0x21:
        return simFrame(a, command, {m.sw[0], m.sw[1], m.sw[2]});
      case 0x22:
        return simFrame(a, command, {m.type});
      case 0x24:
        if (d[0] == 1) m.state = static_cast<uint16_t>(d[1] << 8 | d[2]);
        return simFrame(a, command, be16(m.state));
      case 0x30:
      case 0x31:
      case 0x37:
      case 0x38:
      case 0x42:  // byte registers: a request without data reads
        if (!noData) m.registers[command] = d[0];
        return simFrame(a, command, {static_cast<uint8_t>(m.registers[command])});
      case 0x33:
      case 0x34:
      case 0x35:
      case 0x36:  // word registers
        if (!noData) m.registers[command] = static_cast<uint16_t>(d[0] << 8 | d[1]);
        return simFrame(a, command, be16(m.registers[command]));
      case 0x44:
        return simFrame(a, command, cat(cat(be16(m.ext[0]), be16(m.ext[1])), {m.extBytes[0], m.extBytes[1]}));
      case 0xFC:
        flash(m, d[0]);
        return simFrame(a, command, {d[0]});
      case 0xFD: {  // set address: older firmware answers from its new address
        if (d[0] != 1) return {};
        const uint16_t to = static_cast<uint16_t>(d[1] << 8 | d[2]);
        m.address = to;
        return simFrame(m.sw[0] < 3 ? to : a, command, {1, d[1], d[2]});
      }
      default:
        return {};
    }
  }

  std::mutex mutex_;
  SimBatteryState state_;
  BusSim sim_;  // last: its thread stops before the model goes
};
