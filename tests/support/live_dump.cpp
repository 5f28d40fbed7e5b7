#include "live_dump.h"

#include <gtest/gtest.h>

#include <thread>

#include "sim.h"

process_result live_dump(const std::string &dir, const std::vector<uint8_t> &payload,
                         const std::vector<std::string> &args)
{
    std::string link = dir + "/tty";
    sim_options opt = {};
    opt.open_timeout_ms = 15000;
    opt.payload = payload.data();
    opt.payload_size = payload.size();
    sim_result res = {};
    sim_pty pty = {};
    if (!sim_pty_open(&pty, link.c_str())) {
        ADD_FAILURE() << pty.error;
        return {};
    }
    std::vector<std::string> argv = {ZOLVIK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(link);
    std::jthread device([&] { sim_serve(&pty, &opt, &res); });
    process_result r = process_run(argv, dir);
    device.join();
    EXPECT_STREQ(res.error, "");
    return r;
}
