#pragma once

// For tests that run Ogre in-process: a private copy of tervalen's run folder
// as the working directory and a private Xvfb server as DISPLAY. The scratch
// folder stays for inspection when the test fails.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/x_session.h"

class InProcessFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch = E2E::makeScratchDir("tervalen_in_process_");
        ASSERT_FALSE(scratch.empty());
        runDir = scratch + "/run";
        E2E::copyRunFolder(runDir);
        server = std::make_unique<E2E::XServer>(scratch);
        ASSERT_TRUE(server->ok()) << "Xvfb did not start; see " << scratch << "/xvfb.log";
        setenv("DISPLAY", server->display().c_str(), 1);
        ASSERT_EQ(chdir(runDir.c_str()), 0);
    }

    void TearDown() override
    {
        server.reset();
        if (HasFailure())
            std::printf("kept for inspection: %s\n", scratch.c_str());
        else
            std::filesystem::remove_all(scratch);
    }

    std::string scratch;
    std::string runDir;
    std::unique_ptr<E2E::XServer> server;
};
