// Helpers to make action sets, actions, paths and suggested bindings, for
// the tests of the action system: `WithActions<Base>` adds them to a fixture
// whose `instance` member is the instance to use.
#pragma once

#include "openxr/openxr_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace LVR::Test {

// Fills in OpenXR's create-info structures from plain arguments. The helpers for sets and actions
// come in pairs: `createActionSet` and `createAction` hand back the XrResult, so a test can expect
// a refusal, while `actionSet` and `action` expect success and hand back the handle. `instance`
// lives in the template parameter Base, so it must be written `this->instance`; the bare name
// would not be looked up there.
template <class Base>
class WithActions : public Base {
protected:
    XrPath path(const char* text)
    {
        XrPath made = XR_NULL_PATH;
        // EXPECT, as ASSERT returns no value and would not compile here. After a failure the test
        // runs on with whatever `made` holds.
        EXPECT_EQ(xrStringToPath(this->instance, text, &made), XR_SUCCESS) << text;
        return made;
    }

    XrResult createActionSet(const char* name, const char* localizedName, XrActionSet* out)
    {
        XrActionSetCreateInfo info{XR_TYPE_ACTION_SET_CREATE_INFO};
        // The braces above zero the rest of the structure, so stopping one byte short keeps a
        // terminator. A longer name is cut without notice; a test of unterminated names has to
        // fill the structure itself.
        std::strncpy(info.actionSetName, name, sizeof(info.actionSetName) - 1);
        std::strncpy(info.localizedActionSetName, localizedName, sizeof(info.localizedActionSetName) - 1);
        return xrCreateActionSet(this->instance, &info, out);
    }
    XrActionSet actionSet(const char* name)
    {
        XrActionSet made = XR_NULL_HANDLE;
        // One text serves as both name and localized name, so a set made here takes up both.
        EXPECT_EQ(createActionSet(name, name, &made), XR_SUCCESS) << name;
        return made;
    }

    XrResult createAction(XrActionSet set, const char* name, const char* localizedName, XrActionType type,
                          const std::vector<XrPath>& subactionPaths, XrAction* out)
    {
        XrActionCreateInfo info{XR_TYPE_ACTION_CREATE_INFO};
        std::strncpy(info.actionName, name, sizeof(info.actionName) - 1);
        std::strncpy(info.localizedActionName, localizedName, sizeof(info.localizedActionName) - 1);
        info.actionType = type;
        info.countSubactionPaths = uint32_t(subactionPaths.size());
        info.subactionPaths = subactionPaths.empty() ? nullptr : subactionPaths.data();
        return xrCreateAction(set, &info, out);
    }
    XrAction action(XrActionSet set, const char* name, XrActionType type, const std::vector<XrPath>& subactionPaths = {})
    {
        XrAction made = XR_NULL_HANDLE;
        EXPECT_EQ(createAction(set, name, name, type, subactionPaths, &made), XR_SUCCESS) << name;
        return made;
    }

    XrResult suggest(XrPath profile, const std::vector<XrActionSuggestedBinding>& bindings)
    {
        XrInteractionProfileSuggestedBinding suggested{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
        suggested.interactionProfile = profile;
        suggested.countSuggestedBindings = uint32_t(bindings.size());
        suggested.suggestedBindings = bindings.data();
        return xrSuggestInteractionProfileBindings(this->instance, &suggested);
    }

    // A value xrStringToPath never hands out.
    static constexpr XrPath UnknownPath = 0x7fff0000dead;
};

// An instance made at set-up; no service, no session.
class InstanceFixture : public OpenXRFixture {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests can rely on `instance`.
    void SetUp() override
    {
        OpenXRFixture::SetUp();
        ASSERT_EQ(createInstance(&instance), XR_SUCCESS);
    }

    XrInstance instance = XR_NULL_HANDLE;
};

using ActionsFixture = WithActions<InstanceFixture>;

} // namespace LVR::Test
