#include "tools/modbusslave.h"

#include <errno.h>
#include <fcntl.h>
#include <modbus.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

struct ModbusSlave::Context {
  modbus_t* ctx = nullptr;
  modbus_mapping_t* map = nullptr;
  int inside = -1;   // libmodbus's end of the socket pair
  int outside = -1;  // ours
};

int RequestLength(const std::uint8_t* b, std::size_t size) {
  if (size < 2) return 0;
  switch (b[1]) {
    case 3:
    case 4:
    case 6: return 8;
    case 16: return size < 7 ? 0 : 9 + b[6];
    default: return -1;
  }
}

ModbusSlave::ModbusSlave(int slave, int first, int count) : c_(new Context), slave_(slave), first_(first), count_(count) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error(std::strerror(errno));
  c_->inside = sv[0];
  c_->outside = sv[1];
  for (int fd : sv) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The rate is only libmodbus's own timing; no serial port is opened.
  c_->ctx = modbus_new_rtu("/dev/null", 9600, 'E', 8, 1);
  if (!c_->ctx || modbus_set_socket(c_->ctx, c_->inside) != 0) throw std::runtime_error("libmodbus: no context");
  modbus_set_slave(c_->ctx, slave);
  // The whole frame is there before libmodbus reads it: a short one must
  // not hold it for the default half second.
  modbus_set_byte_timeout(c_->ctx, 0, 20000);
  modbus_set_indication_timeout(c_->ctx, 0, 20000);
  c_->map = modbus_mapping_new_start_address(0, 0, 0, 0, first, count, first, count);
  if (!c_->map) throw std::runtime_error("libmodbus: no mapping");
}

ModbusSlave::~ModbusSlave() {
  modbus_mapping_free(c_->map);
  modbus_free(c_->ctx);
  ::close(c_->inside);
  ::close(c_->outside);
  delete c_;
}

void ModbusSlave::setHolding(int address, std::uint16_t word) {
  if (covers(address)) c_->map->tab_registers[address - first_] = word;
}

void ModbusSlave::setInput(int address, std::uint16_t word) {
  if (covers(address)) c_->map->tab_input_registers[address - first_] = word;
}

std::uint16_t ModbusSlave::holding(int address) const {
  return covers(address) ? c_->map->tab_registers[address - first_] : 0;
}

void ModbusSlave::fill(std::uint16_t word) {
  for (int i = 0; i < count_; ++i) c_->map->tab_registers[i] = c_->map->tab_input_registers[i] = word;
}

namespace {

// libmodbus's own flush is tcflush, which a socket ignores: what a refused
// frame left unread is read away here.
void drain(int fd) {
  std::uint8_t buf[256];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

Bytes ModbusSlave::collect(int sent) {
  Bytes out;
  std::uint8_t buf[300];
  while (sent > 0 && int(out.size()) < sent) {
    const ssize_t n = ::read(c_->outside, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{c_->outside, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  return out;
}

ModbusSlave::Answer ModbusSlave::answer(const Bytes& request) {
  Answer a;
  if (request.size() < 2) return a;
  a.function = request[1];
  if (request.size() >= 6) {
    a.address = request[2] << 8 | request[3];
    a.count = a.function == 6 ? 1 : request[4] << 8 | request[5];
  }
  if (::write(c_->outside, request.data(), request.size()) != ssize_t(request.size())) {
    a.error = std::strerror(errno);
    return a;
  }
  // libmodbus checks the CRC of a frame for its own slave only: it is told
  // the frame's slave, so another slave's frame is checked too and never
  // leaves it expecting that slave's reply.
  const int to = request[0];
  const bool ours = to == slave_;
  if (to < 1 || to > 247 || modbus_set_slave(c_->ctx, to) != 0) {
    drain(c_->inside);
    a.error = "no slave address";
    return a;
  }
  std::uint8_t req[MODBUS_RTU_MAX_ADU_LENGTH];
  const int rc = modbus_receive(c_->ctx, req);
  modbus_set_slave(c_->ctx, slave_);
  if (rc <= 0) {
    a.error = rc < 0 ? modbus_strerror(errno) : "ignored";
    drain(c_->inside);
    return a;
  }
  if (!ours) {
    a.kind = Answer::OtherSlave;
    return a;
  }
  a.kind = Answer::Reply;
  a.bytes = collect(modbus_reply(c_->ctx, req, rc, c_->map));
  return a;
}

Bytes ModbusSlave::exception(const Bytes& request, int code) {
  if (request.size() < 2) return {};
  return collect(modbus_reply_exception(c_->ctx, request.data(), unsigned(code)));
}

Bytes ModbusSlave::replyAs(int other, const Bytes& request) {
  if (request.size() < 2) return {};
  Bytes req = request;
  req[0] = std::uint8_t(other);
  return collect(modbus_reply(c_->ctx, req.data(), int(req.size()), c_->map));
}
