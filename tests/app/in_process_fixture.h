#pragma once

// For tests that run Ogre in-process: the run-folder copy and Xvfb server of
// TervalenRunFixture, made the working directory and DISPLAY of this process.

#include <cstdlib>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/tervalen_run_fixture.h"

class InProcessFixture : public TervalenRunFixture {
protected:
    void SetUp() override
    {
        TervalenRunFixture::SetUp();
        if (HasFatalFailure())
            return;
        startServer();
        if (HasFatalFailure())
            return;
        setenv("DISPLAY", display.c_str(), 1);
        ASSERT_EQ(chdir(runDir.c_str()), 0);
    }
};
