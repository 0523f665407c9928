#pragma once
// A simulated Lumo on a private device root, and the client's end of its
// pseudo-terminal, for the suites that drive the simulator through its pty.

#include "LumoSim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumo-simtest-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }

    void TearDown() override
    {
        if (slave >= 0)
            close(slave);
        sim.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Starts a simulator made with `options` on the root and opens the
    // client's end of its pty.
    void StartSim(lumosim::Options options)
    {
        options.root = root;
        sim = std::make_unique<lumosim::Simulator>(options);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        slave = open(sim->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
    }

    // Sends a frame as the client.
    void Write(uint16_t type, uint16_t seq, const std::vector<uint8_t>& body)
    {
        const std::vector<uint8_t> bytes = lumosim::Encode(type, seq, body, 0);
        ASSERT_EQ(write(slave, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the client reads: until `size` bytes came or 10 s passed.
    std::vector<uint8_t> ReadClient(size_t size)
    {
        std::vector<uint8_t> bytes;
        while (bytes.size() < size) {
            pollfd pfd{slave, POLLIN, 0};
            if (poll(&pfd, 1, 10000) <= 0)
                break;
            uint8_t buffer[512];
            const ssize_t n = read(slave, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }

    std::string root;
    std::unique_ptr<lumosim::Simulator> sim;
    int slave = -1;
};
