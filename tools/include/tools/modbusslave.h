#pragma once
// A Modbus RTU slave built on libmodbus, the program's independent other
// end: a whole request frame goes in, libmodbus checks its CRC and builds
// the reply (or the exception), and the reply's bytes come out for the
// caller to send, delay, split or damage. libmodbus runs on a socket pair
// of its own, never on the line: its calls block on a silent line, and its
// server goes out of step after a request to another slave (it takes the
// next frame for that slave's reply). Framing the line is the caller's,
// with RequestLength.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The length of the request at the start of `bytes` by its function (03, 04,
// 06: 8 bytes; 16: 9 and its byte count): 0 while that cannot be told yet,
// -1 for a function the slave does not frame.
int RequestLength(const std::uint8_t* bytes, std::size_t size);

class ModbusSlave {
 public:
  // Both register tables hold [first, first + count); every other address
  // is refused with exception 2.
  ModbusSlave(int slave, int first, int count);
  ~ModbusSlave();
  ModbusSlave(const ModbusSlave&) = delete;
  ModbusSlave& operator=(const ModbusSlave&) = delete;

  int slave() const { return slave_; }
  bool covers(int address) const { return address >= first_ && address < first_ + count_; }
  void setHolding(int address, std::uint16_t word);
  void setInput(int address, std::uint16_t word);
  std::uint16_t holding(int address) const;
  void fill(std::uint16_t word);  // every register of both tables

  struct Answer {
    enum Kind { Reply, BadFrame, OtherSlave } kind = BadFrame;
    Bytes bytes;   // Reply: what libmodbus sent back
    int function = 0, address = 0, count = 0;  // of the request
    std::string error;  // BadFrame: libmodbus's words for it
  };
  // The answer to one whole request frame. A frame to another slave is
  // checked (OtherSlave) but not answered.
  Answer answer(const Bytes& request);
  // Exception `code` to a request, as libmodbus builds it.
  Bytes exception(const Bytes& request, int code);
  // The reply slave `other` would give: a frame with a valid CRC that is no
  // answer of this slave.
  Bytes replyAs(int other, const Bytes& request);

 private:
  Bytes collect(int sent);
  struct Context;
  Context* c_;
  int slave_, first_, count_;
};
