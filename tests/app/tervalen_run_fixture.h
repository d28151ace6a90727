/*
 * Gives a test its own scratch folder with the run folder copied to scratch/run, and start
 * functions that add a server, a service and the program, each held by a pointer that TearDown
 * resets. startServer has to come before startTervalen, because it fills `display`, which is
 * handed to the program. A failed ASSERT ends just the function it stands in, so a caller that
 * goes on to use the result checks HasFatalFailure first.
 */
#pragma once

// For tests that run the tervalen program: a private copy of its run folder,
// a private Xvfb server, a tracking-service with its control channel, and
// the program's output and log for the failure messages. The scratch folder
// stays for inspection when the test fails.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_folder.h"
#include "support/x_session.h"

class TervalenRunFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch = E2E::makeScratchDir("tervalen_run_");
        ASSERT_FALSE(scratch.empty());
        runDir = scratch + "/run";
        E2E::copyRunFolder(runDir);
    }

    void TearDown() override
    {
        // The program goes first, while the service and server it was started with still exist;
        // all three go before the folder holding their output files is removed.
        app.reset();
        service.reset();
        server.reset();
        if (HasFailure())
            std::printf("kept for inspection: %s\n", scratch.c_str());
        else
            std::filesystem::remove_all(scratch);
    }

    void startServer(const std::vector<std::string>& extraArgs = {})
    {
        server = std::make_unique<E2E::XServer>(scratch, extraArgs);
        ASSERT_TRUE(server->ok()) << "Xvfb did not start; see " << scratch << "/xvfb.log";
        display = server->display();
    }

    void startService(const std::vector<std::string>& args)
    {
        service = std::make_unique<E2E::TrackingService>(args, scratch + "/service.out");
        ASSERT_TRUE(service->waitUntilReady(E2E::Seconds(30))) << "tracking-service did not start:\n"
                                                                << service->output();
    }

    void startTervalen()
    {
        ASSERT_TRUE(std::filesystem::exists(runDir + "/tervalen"));
        app = std::make_unique<E2E::Process>(std::vector<std::string>{runDir + "/tervalen"}, runDir, display,
                                             scratch + "/tervalen.out");
    }

    std::string output() const { return E2E::readFile(scratch + "/tervalen.out"); }
    std::string log() const { return E2E::readFile(runDir + "/Tervalen.log"); }
    std::string diagnostics() const
    {
        // Keeps the last 3000 bytes at most: for a log of 5000 bytes, substr starts at 2000.
        const std::string l = log();
        return "\n--- output:\n" + output() + "\n--- log tail:\n" + (l.size() > 3000 ? l.substr(l.size() - 3000) : l) +
               (service ? "\n--- service:\n" + service->output() : std::string());
    }

    std::string scratch;
    std::string runDir;
    std::string display;
    std::unique_ptr<E2E::XServer> server;
    std::unique_ptr<E2E::TrackingService> service;
    std::unique_ptr<E2E::Process> app;
};
