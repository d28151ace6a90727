// A fixture for the tests that use the OpenXR runtime as applications do:
// through Khronos' loader (libopenxr_loader), which finds our runtime through
// XR_RUNTIME_JSON = the build's manifest. A real tracking-service runs on a
// loopback port of its own (LVR_SERVICE_ADDRESS points the runtime at it),
// with its kept values and log in a private folder; before startService(),
// the address is one where nothing answers.
#pragma once

#include <openxr/openxr.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/service_process.h"
#include "support/temp_folder.h"
#include "support/unserved_address.h"

#ifndef LVR_OPENXR_MANIFEST
#error "LVR_OPENXR_MANIFEST must name the build's runtime manifest"
#endif

namespace LVR::Test {

// Values that OpenXR extensions define and the runtime does not offer.
constexpr XrReferenceSpaceType ExtensionReferenceSpace = XrReferenceSpaceType(1000038000);
constexpr XrViewConfigurationType ExtensionViewConfiguration = XrViewConfigurationType(1000037000);

// A tracking-service whose log goes to a file in its folder, never to a pipe
// nobody reads.
class OpenXRService : public ServiceProcess {
public:
    OpenXRService(const std::string& listen, const std::string& folder, std::vector<std::string> options = {})
        : ServiceProcess(withListen(std::move(options), listen), {"XDG_STATE_HOME=" + folder},
                         [log = folder + "/tracking-service.log"] {
                             const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                             if (fd >= 0)
                                 dup2(fd, STDERR_FILENO);
                         })
    {
    }

private:
    static std::vector<std::string> withListen(std::vector<std::string> options, const std::string& listen)
    {
        options.insert(options.begin(), {"--listen", listen});
        return options;
    }
};

class OpenXRFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(home.path().empty());
        setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        setenv("XR_RUNTIME_JSON", LVR_OPENXR_MANIFEST, 1);
        ASSERT_FALSE(unserved.text.empty());
        setenv("LVR_SERVICE_ADDRESS", unserved.text.c_str(), 1);
    }
    void TearDown() override
    {
        for (auto it = instances.rbegin(); it != instances.rend(); ++it)
            xrDestroyInstance(*it);
        instances.clear();
        service.reset();
        unsetenv("LVR_SERVICE_ADDRESS");
    }

    // Starts the service (again on the same address after a stop), with
    // more of its options (e.g. {"--model", "hx1"}).
    void startService(const std::vector<std::string>& options = {})
    {
        service = std::make_unique<OpenXRService>(serviceAddress, home.path().string(), options);
        ASSERT_TRUE(service->waitReady());
        serviceAddress = service->address;
        setenv("LVR_SERVICE_ADDRESS", serviceAddress.c_str(), 1);
    }
    void stopService()
    {
        service->signal(SIGTERM);
        service->waitExit();
        service.reset();
    }

    // An instance with the given extensions, destroyed at tear-down unless
    // the test destroys it first (then it calls forget()).
    XrResult createInstance(XrInstance* out, const std::vector<const char*>& extensions = {},
                            const char* name = "openxr-test")
    {
        XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
        std::strncpy(info.applicationInfo.applicationName, name, XR_MAX_APPLICATION_NAME_SIZE - 1);
        info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
        info.enabledExtensionCount = uint32_t(extensions.size());
        info.enabledExtensionNames = extensions.data();
        const XrResult result = xrCreateInstance(&info, out);
        if (XR_SUCCEEDED(result))
            instances.push_back(*out);
        return result;
    }
    void forget(XrInstance instance) { std::erase(instances, instance); }

    XrSystemId hmdSystem(XrInstance instance)
    {
        XrSystemGetInfo info{XR_TYPE_SYSTEM_GET_INFO};
        info.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
        XrSystemId system = XR_NULL_SYSTEM_ID;
        EXPECT_EQ(xrGetSystem(instance, &info, &system), XR_SUCCESS);
        return system;
    }

    // An extension function of the instance (null when it is not there).
    template <class Function>
    Function function(XrInstance instance, const char* name)
    {
        PFN_xrVoidFunction found = nullptr;
        xrGetInstanceProcAddr(instance, name, &found);
        return reinterpret_cast<Function>(found);
    }

    TempFolder home{"lvr-openxr-"};
    std::unique_ptr<OpenXRService> service;
    UnservedAddress unserved;
    std::string serviceAddress = "[::1]:0";
    std::vector<XrInstance> instances;
};

} // namespace LVR::Test
