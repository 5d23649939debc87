// Module bus: the 11-byte frame with its CRC-8, the bus port object over a port of the port layer, and the
// bus commands built on it.
#pragma once
#include <cstdint>
#include <ctime>

struct moduleHEADER;

inline constexpr uint8_t BUS_START_MARK = 0x23;  // '#'
inline constexpr int BUS_FRAME_SIZE = 11;
inline constexpr int BUS_DATA_SIZE = 6;

// Event codes, also the bits of the event mask.
inline constexpr uint32_t BUS_EVENT_WRONG_RESPONSE = 1;
inline constexpr uint32_t BUS_EVENT_MISSING_RESPONSE = 2;
inline constexpr uint32_t BUS_EVENT_FLASH_WRITE = 4;

// A frame's content without start mark and CRC.
struct DOLVMSG {
  uint16_t bmAddr;
  uint8_t bmCmd;
  uint8_t bmData[6];
};

// Owned by the caller; the bus port object only points at it.
struct DOLVBusCounters {
  uint32_t wrongResponses;    // a valid frame with another address or command than asked for
  uint32_t missingResponses;  // no valid frame (time-out, short frame, no start mark, CRC error)
  uint32_t flashWrites;       // commands sent that write a module's stored settings
};

// direction 0 sent, 1 received.
using DOLVBusFrameCallback = void (*)(uint32_t direction, const uint8_t* bytes, uint16_t count);
using DOLVBusEventCallback = void (*)(uint32_t event, uint16_t address, uint8_t command, uint16_t value,
                                      uint16_t receivedAddress, uint8_t receivedCommand);

struct DOLVBusPortLock;

struct DOLVBusPort {
  int32_t handle;   // port-layer handle, above 0 while open
  int32_t sync;     // non-zero: bytes before the start mark are dropped
  int32_t timeout;  // ms to wait for each received byte
  DOLVBusFrameCallback frameCallback;
  DOLVBusPortLock* lock;
  uint32_t packageInterval;  // ms, the least spacing between two requests
  DOLVBusCounters* counters;
  DOLVBusEventCallback eventCallback;
  uint16_t eventMask;
};

// busCrc8_2, busOpen2, busSendFrame2 and busReceiveFrame2 are second entries of the same operations.
uint8_t busCrc8(const uint8_t* bytes, uint32_t length);
uint8_t busCrc8_2(const uint8_t* bytes, uint32_t length);

DOLVBusPort* busOpen(const char* portText, const uint32_t* packageInterval, DOLVBusCounters* counters);
DOLVBusPort* busOpen2(const char* portText, const uint32_t* packageInterval, DOLVBusCounters* counters);
void busClose(DOLVBusPort* port);

// A data length above 6 is refused (result 0, nothing sent); no data sends six zero bytes.
int busSendFrame(DOLVBusPort* port, uint16_t address, uint8_t command, const uint8_t* data, uint8_t length);
int busSendFrame2(DOLVBusPort* port, uint16_t address, uint8_t command, const uint8_t* data, uint8_t length);
int busReceiveFrame(DOLVBusPort* port, uint16_t* address, uint8_t* command, uint8_t* data, uint8_t length);
int busReceiveFrame2(DOLVBusPort* port, uint16_t* address, uint8_t* command, uint8_t* data, uint8_t length);
int busSendRaw(DOLVBusPort* port, const uint8_t* frame, uint8_t* written);
int busReceiveRaw(DOLVBusPort* port, uint8_t* frame, uint8_t* received);
int busSendMsg(DOLVBusPort* port, const DOLVMSG* msg);
int busReceiveMsg(DOLVBusPort* port, DOLVMSG* msg);
void busMsgInit(DOLVMSG* msg);
void busMsgDump(const char* label, const DOLVMSG* msg);

uint32_t busGetPackageInterval(const DOLVBusPort* port);
int busBytesAvailable(DOLVBusPort* port);
int32_t busSetSync(DOLVBusPort* port, int32_t value);
int32_t busSetTimeout(DOLVBusPort* port, int32_t milliseconds);
// Install the library's own frame trace function (portEventForward), respectively its event function
// (busTraceForward) with the mask; both forward to the host hook. Each returns the previous function.
DOLVBusFrameCallback busSetFrameCallback(DOLVBusPort* port);
DOLVBusEventCallback busSetEventCallback(DOLVBusPort* port, uint16_t mask);
// Install any frame trace or event function (with its mask); each returns the previous function.
DOLVBusFrameCallback busInstallFrameCallback(DOLVBusPort* port, DOLVBusFrameCallback fn);
DOLVBusEventCallback busInstallEventCallback(DOLVBusPort* port, DOLVBusEventCallback fn, uint16_t mask);
void busTraceFrame(DOLVBusPort* port, uint32_t direction, const uint8_t* bytes, uint16_t count);
void busNotifyEvent(DOLVBusPort* port, uint32_t event, uint16_t address, uint8_t command, uint16_t value,
                    uint16_t receivedAddress, uint8_t receivedCommand);
void busCountWrongResponse(DOLVBusPort* port, uint16_t address, uint8_t command, uint16_t receivedAddress,
                           uint8_t receivedCommand);
void busCountMissingResponse(DOLVBusPort* port, uint16_t address, uint8_t command);
void busCountFlashWrite(DOLVBusPort* port, uint16_t address, uint8_t command, uint16_t value);

// ---- command layer ----

inline constexpr uint16_t BUS_ADDR_CONVERTER = 1000;
inline constexpr uint16_t BUS_ADDR_SENSOR = 1001;    // + string index 0..15
inline constexpr uint16_t BUS_ADDR_RELAYAUX = 0x8000;  // + device index 0..15
inline constexpr uint16_t BUS_ADDR_BROADCAST = 0xFFFF;

// Module state word bits that the controller resets one by one.
inline constexpr uint16_t DOLV_MODSTAT_EXT_TEMPERATURE_HIGH = 0x01;
inline constexpr uint16_t DOLV_MODSTAT_TEMPERATURE_LOW = 0x02;
inline constexpr uint16_t DOLV_MODSTAT_VOLTAGE_HIGH = 0x04;
inline constexpr uint16_t DOLV_MODSTAT_VOLTAGE_LOW = 0x08;
inline constexpr uint16_t DOLV_MODSTAT_IMPEDANCE_HIGH = 0x10;
inline constexpr uint16_t DOLV_MODSTAT_IMPEDANCE_LOW = 0x20;
inline constexpr uint16_t DOLV_MODSTAT_INT_TEMPERATURE_HIGH = 0x80;

// Register commands of the generic byte and word operations.
inline constexpr uint8_t DOLV_CMD_ACCESS_TEMPERATURE_HIGH = 0x30;
inline constexpr uint8_t DOLV_CMD_ACCESS_TEMPERATURE_LOW = 0x31;
inline constexpr uint8_t DOLV_CMD_ACCESS_VOLTAGE_HIGH = 0x33;
inline constexpr uint8_t DOLV_CMD_ACCESS_VOLTAGE_LOW = 0x34;
inline constexpr uint8_t DOLV_CMD_ACCESS_IMPEDANCE_HIGH = 0x35;
inline constexpr uint8_t DOLV_CMD_ACCESS_IMPEDANCE_LOW = 0x36;
inline constexpr uint8_t DOLV_CMD_ACCESS_EQ_MAX = 0x37;
inline constexpr uint8_t DOLV_CMD_ACCESS_INT_TEMPERATURE_HIGH = 0x38;
inline constexpr uint8_t DOLV_CMD_ACCESS_BYPASS_AVERAGE = 0x42;

// Raw module readings of command 0x14; 255 in temperature or bypass means no value.
struct busModuleReading {
  uint8_t temperature;
  uint16_t voltage;
  uint8_t bypass;
  uint16_t state;
};

uint8_t bcdToBin(uint32_t x);
uint8_t binToBcd(uint32_t x);

int busPace(DOLVBusPort* port);
int busTransact(DOLVBusPort* port, uint16_t address, uint8_t command, const uint8_t* request, uint8_t requestLength,
                uint8_t* response, uint8_t responseLength);
int busReceiveResponse(DOLVBusPort* port, uint16_t address, uint8_t command, uint8_t* response,
                       uint8_t responseLength);

int busBroadcast01(DOLVBusPort* port);
int busBroadcast02(DOLVBusPort* port);
int busQueryValueByte(DOLVBusPort* port, uint16_t address, uint8_t* value);
int busQueryVoltage(DOLVBusPort* port, uint16_t address, uint16_t* voltage);
int busQueryImpedance(DOLVBusPort* port, uint16_t address, uint16_t* impedance, uint8_t* cached);
int busQueryImpedanceBoost(DOLVBusPort* port, uint16_t address, uint8_t boost, uint16_t* impedance, uint8_t* cached);
int busQueryModuleValues(DOLVBusPort* port, uint16_t address, uint8_t* temperature, uint16_t* voltage,
                         uint8_t* bypass, uint16_t* state);
int busQueryModuleValuesRec(DOLVBusPort* port, uint16_t address, busModuleReading* reading);
int busQueryRelayAux(DOLVBusPort* port, uint16_t address, uint8_t* inputs, uint8_t* relays);
int busEqualizeOn(DOLVBusPort* port, uint16_t address, uint16_t millivolts);
int busEqualizeOff(DOLVBusPort* port, uint16_t address);
int busQueryHwRev(DOLVBusPort* port, uint16_t address, uint8_t* revision2);
int busQuerySwRev(DOLVBusPort* port, uint16_t address, uint8_t* revision3);
int busQueryConverterVersion(DOLVBusPort* port, uint8_t* version);
int busQueryModuleType(DOLVBusPort* port, uint16_t address, uint32_t* type);
int busQueryModeP(DOLVBusPort* port, uint16_t address);
int busGetState(DOLVBusPort* port, uint16_t address, uint16_t* state);
int setLED(DOLVBusPort* port, uint16_t address, uint16_t state);
int busClearStateBits(DOLVBusPort* port, uint16_t address, uint16_t mask);
int busReadByte(DOLVBusPort* port, uint16_t address, uint16_t* value, uint8_t command);
int busWriteByte(DOLVBusPort* port, uint16_t address, uint8_t value, uint8_t command);
int busReadWord(DOLVBusPort* port, uint16_t address, uint16_t* value, uint8_t command);
int busWriteWord(DOLVBusPort* port, uint16_t address, uint16_t value, uint8_t command);
int busSetEqMax(DOLVBusPort* port, uint16_t address, uint8_t value);
int busSetBypassAverage(DOLVBusPort* port, uint16_t address, uint8_t value);
int busQueryExtendedValues(DOLVBusPort* port, uint16_t address, uint16_t* first, uint16_t* second, uint8_t* third,
                           uint8_t* fourth);
int busQueryExtendedValue4(DOLVBusPort* port, uint16_t address, uint8_t* value);
int busSetRelays(DOLVBusPort* port, uint16_t address, uint8_t clearMask, uint8_t setMask, uint8_t* relays);
int busConverterSet50(DOLVBusPort* port, uint8_t flags);
int busQuerySensor(DOLVBusPort* port, uint16_t address, uint8_t command, int32_t* first, uint16_t* second);
int busQuerySensor70(DOLVBusPort* port, uint16_t address, int32_t* first, uint16_t* second);
int busQuerySensor74(DOLVBusPort* port, uint16_t address, int32_t* first, uint16_t* second);
int busQuerySensor76(DOLVBusPort* port, uint16_t address, int32_t* first, uint16_t* second);
int busQuerySensorPair(DOLVBusPort* port, uint16_t address, int32_t* first, int32_t* second);
int busSensorCommand(DOLVBusPort* port, uint16_t address, int flag);
int busGetClock(DOLVBusPort* port, std::tm* out);
// Dates outside 2000..2099 (or fields out of range) are refused: the converter keeps two BCD year digits.
int busSetClock(DOLVBusPort* port, const std::tm* in);
int busConverterCmd84(DOLVBusPort* port);
int busQueryCounters(DOLVBusPort* port, uint16_t address, uint16_t* values3);
int busQueryConverterCounters(DOLVBusPort* port, int selector, uint16_t* values3);
int busFlashModule(DOLVBusPort* port, uint16_t address, int flag);
int busQueryAddress(DOLVBusPort* port, uint16_t* address);
int busSetAddress(DOLVBusPort* port, uint32_t firmwareMajor, uint16_t oldAddress, uint16_t newAddress);
int busAddrModeOffer(DOLVBusPort* port, uint16_t address);
int busAddrModeReceive(DOLVBusPort* port, uint16_t address, int* wrongAddress, uint16_t* wrongValue);
int busAddrModeEnd(DOLVBusPort* port);
int busQueryModuleHeader(DOLVBusPort* port, uint16_t address, moduleHEADER* header);
