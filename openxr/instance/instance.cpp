// Instances: creation with the extensions the application enables, their
// properties, their events, and the runtime (liblvr) they keep started.
#include <cstring>

#include "openxr/entry_points.h"
#include "openxr/handle_table.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/session/session_state.h"
#include "openxr/validation.h"

namespace LVR::OpenXR {

namespace {

// liblvr runs while any instance lives.
int liveInstances = 0;

// OpenXR 1.0 and 1.1, any patch.
bool isSupportedApiVersion(XrVersion version)
{
    // The patch number is not looked at: 1.0 and 1.1 pass with any patch, 1.2 and 2.0 do not.
    return XR_VERSION_MAJOR(version) == 1 && XR_VERSION_MINOR(version) <= 1;
}

// N comes from the destination array, so the limit always fits it; longer text is cut.
template <size_t N>
void copyName(char (&to)[N], const char* from)
{
    std::strncpy(to, from, N - 1);
    // strncpy writes no terminator when the text has N - 1 characters or more.
    to[N - 1] = '\0';
}

} // namespace

// Takes back the count xrCreateInstance added, so an Instance must not be made without raising
// liveInstances first.
Instance::~Instance()
{
    // The last instance stops liblvr, which closes its HMDs too without
    // asking the service (whose answer it would wait for).
    if (--liveInstances == 0) {
        visorCleanup();
        return;
    }
    // Other instances still use liblvr here, so only the HMDs this one holds are closed.
    for (HmdDescriptor* lost : lostHmds)
        visorCloseHmd(lost);
    if (hmd)
        visorCloseHmd(hmd);
}

XrResult xrEnumerateApiLayerProperties(uint32_t propertyCapacityInput, uint32_t* propertyCountOutput,
                                       XrApiLayerProperties* properties)
{
    // The runtime has no layers of its own; the loader lists the installed ones.
    return runtimeCall([&] {
        return twoCallRecords(propertyCapacityInput, propertyCountOutput, properties, XR_TYPE_API_LAYER_PROPERTIES, 0,
                              [](XrApiLayerProperties&) {});
    });
}

XrResult xrEnumerateInstanceExtensionProperties(const char* layerName, uint32_t propertyCapacityInput,
                                                uint32_t* propertyCountOutput, XrExtensionProperties* properties)
{
    return runtimeCall([&] {
        // A null or empty name asks for the runtime's own extensions.
        if (layerName && layerName[0] != '\0')
            return XR_ERROR_API_LAYER_NOT_PRESENT;
        uint32_t count = 0;
        const OfferedExtension* offered = offeredExtensions(&count);
        // The filler keeps its own index i, which pairs each record with the next row of the
        // offered table; it relies on being called for the records in order.
        return twoCallRecords(propertyCapacityInput, propertyCountOutput, properties, XR_TYPE_EXTENSION_PROPERTIES,
                              count, [&, i = 0u](XrExtensionProperties& out) mutable {
                                  copyName(out.extensionName, offered[i].name);
                                  out.extensionVersion = offered[i].version;
                                  ++i;
                              });
    });
}

XrResult xrCreateInstance(const XrInstanceCreateInfo* createInfo, XrInstance* instance)
{
    return runtimeCall([&] {
        if (!hasType(createInfo, XR_TYPE_INSTANCE_CREATE_INFO) || !instance || createInfo->createFlags != 0)
            return XR_ERROR_VALIDATION_FAILURE;
        const XrApplicationInfo& app = createInfo->applicationInfo;
        // The names are fixed-size arrays filled by the application. Without a terminator inside
        // the array, the copies into the Instance below would read past its end.
        if (!std::memchr(app.applicationName, '\0', sizeof(app.applicationName)) ||
            !std::memchr(app.engineName, '\0', sizeof(app.engineName)))
            return XR_ERROR_VALIDATION_FAILURE;
        // Only the application name must be non-empty; an empty engine name is accepted.
        if (app.applicationName[0] == '\0')
            return XR_ERROR_NAME_INVALID;
        if (!isSupportedApiVersion(app.apiVersion))
            return XR_ERROR_API_VERSION_UNSUPPORTED;
        // The API layers the application names are the loader's business:
        // it has loaded them and passes the create info on unchanged.
        EnabledExtensions enabled;
        // Follows the requested version: false for 1.0, true for 1.1. It decides, for example,
        // which names xrResultToString gives. Core is already true from the initializer of
        // EnabledExtensions.
        enabled.enabled[size_t(Extension::Core11)] = XR_VERSION_MINOR(app.apiVersion) >= 1;
        if (createInfo->enabledExtensionCount > 0 && !createInfo->enabledExtensionNames)
            return XR_ERROR_VALIDATION_FAILURE;
        // One unknown name refuses the whole instance, while a name given twice just sets its flag
        // again.
        for (uint32_t i = 0; i < createInfo->enabledExtensionCount; ++i) {
            const char* name = createInfo->enabledExtensionNames[i];
            // Tested first because extensionNamed takes a string_view, which cannot be built from
            // a null pointer.
            if (!name)
                return XR_ERROR_VALIDATION_FAILURE;
            const Extension extension = extensionNamed(name);
            if (extension == Extension::Count)
                return XR_ERROR_EXTENSION_NOT_PRESENT;
            enabled.enabled[size_t(extension)] = true;
        }
        // The first instance starts liblvr and later ones share it. All checks of the create info
        // come before this, so a refused call has nothing to undo, and a failed start leaves the
        // count at 0 for the next attempt to try again.
        if (liveInstances == 0 && !visorStartup())
            return XR_ERROR_RUNTIME_FAILURE;
        // Raised before the object exists because ~Instance lowers it: with one instance it goes
        // from 0 to 1 here and back to 0 there, which stops liblvr.
        ++liveInstances;
        // Parent 0 makes the instance the root of its own tree, with its own handle as its
        // instance.
        Instance* made = handles().create<Instance>(0);
        made->applicationName = app.applicationName;
        made->applicationVersion = app.applicationVersion;
        made->engineName = app.engineName;
        made->engineVersion = app.engineVersion;
        made->apiVersion = app.apiVersion;
        made->extensions = enabled;
        *instance = handleOf<XrInstance>(made);
        return XR_SUCCESS;
    });
}

XrResult xrDestroyInstance(XrInstance instance)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        // The session is looked up by its handle, so an instance without a live one passes null
        // here.
        destroyWithGraphics(owner->handle, handles().find<Session>(owner->session), "xrDestroyInstance");
        return XR_SUCCESS;
    });
}

XrResult xrGetInstanceProperties(XrInstance instance, XrInstanceProperties* instanceProperties)
{
    return runtimeCall([&] {
        if (!lookup<Instance>(instance))
            return XR_ERROR_HANDLE_INVALID;
        if (!hasType(instanceProperties, XR_TYPE_INSTANCE_PROPERTIES))
            return XR_ERROR_VALIDATION_FAILURE;
        instanceProperties->runtimeVersion = XR_MAKE_VERSION(LVR_VERSION_MAJOR, LVR_VERSION_MINOR, LVR_VERSION_PATCH);
        copyName(instanceProperties->runtimeName, "Lentis Visor runtime");
        return XR_SUCCESS;
    });
}

XrResult xrPollEvent(XrInstance instance, XrEventDataBuffer* eventData)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!hasType(eventData, XR_TYPE_EVENT_DATA_BUFFER))
            return XR_ERROR_VALIDATION_FAILURE;
        // Runs before the pop so that an event it queues can already be handed out by this poll.
        checkSessionLoss(*owner);
        // XR_EVENT_UNAVAILABLE is a success code, so an empty queue is not a failure to the
        // application.
        return owner->events.pop(eventData) ? XR_SUCCESS : XR_EVENT_UNAVAILABLE;
    });
}

} // namespace LVR::OpenXR
