#pragma once
// A libmodbus TCP server on 127.0.0.1, serving one register mapping to any
// number of connections from its own thread; the reference device for
// interoperability tests.

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _modbus modbus_t;
typedef struct _modbus_mapping_t modbus_mapping_t;

namespace pellorin::testing {

class LibmodbusServer {
public:
    LibmodbusServer();  // listens on a free port
    ~LibmodbusServer();
    LibmodbusServer(const LibmodbusServer&) = delete;
    LibmodbusServer& operator=(const LibmodbusServer&) = delete;

    std::uint16_t port() const { return port_; }

    // The mapping answers every unit id alike.
    void set_coils(std::uint16_t address, const std::vector<bool>& states);
    void set_discrete_inputs(std::uint16_t address, const std::vector<bool>& states);
    void set_holding_registers(std::uint16_t address, const std::vector<std::uint16_t>& words);
    void set_input_registers(std::uint16_t address, const std::vector<std::uint16_t>& words);
    std::vector<bool> coils(std::uint16_t address, std::uint16_t count);
    std::vector<std::uint16_t> holding_registers(std::uint16_t address, std::uint16_t count);

private:
    void serve();

    modbus_t* context_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::mutex mutex_;  // guards the mapping
    std::thread thread_;
};

}  // namespace pellorin::testing
