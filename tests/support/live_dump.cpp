#include "live_dump.h"

#include <gtest/gtest.h>

#include <thread>

process_result run_with_emulator(const std::vector<std::string> &argv, const std::string &dir,
                                 const std::string &link, const sim_options &options, sim_result *result,
                                 bool stderr_on_terminal)
{
    child_setup setup;
    setup.stderr_on_terminal = stderr_on_terminal;
    return run_with_emulator_setup(argv, dir, link, options, result, setup);
}

process_result run_with_emulator_setup(const std::vector<std::string> &argv, const std::string &dir,
                                       const std::string &link, const sim_options &options, sim_result *result,
                                       const child_setup &setup)
{
    sim_pty pty = {};
    if (!sim_pty_open(&pty, link.c_str())) {
        ADD_FAILURE() << pty.error;
        return {};
    }
    process_result r;
    {
        std::jthread device([&] { sim_serve(&pty, &options, result); });
        r = process_run_with(argv, dir, setup);
    }
    EXPECT_STREQ(result->error, "");
    return r;
}

process_result live_dump(const std::string &dir, const std::vector<uint8_t> &payload,
                         const std::vector<std::string> &args)
{
    std::string link = dir + "/tty";
    sim_options opt = {};
    opt.open_timeout_ms = 15000;
    opt.payload = payload.data();
    opt.payload_size = payload.size();
    // In reads of 32 bytes, each read whole before the next is sent. The
    // interception pairs each read from its own first byte, as the device's
    // tool always has, so a read of odd length (a pty under load can hand
    // the host part of a write) shifts the pairs after it; reads of an even
    // size keep the live dump's samples those of the file, which the
    // offline scan reads, whatever the machine's load.
    opt.chunk_size = 32;
    std::vector<std::string> argv = {ZOLVIK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(link);
    sim_result res = {};
    return run_with_emulator(argv, dir, link, opt, &res);
}
