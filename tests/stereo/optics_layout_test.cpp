// The optics layout: eye cups from the profile and the hardware type, eye-to-
// nose distances, reliefs from the plate distance and the dial, the choice
// between the user's and the headset's default profile, and the records'
// defaults and copies.
#include "stereo/optics_layout.h"

#include "profile/profile.h"
#include "profile/profile_manager.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace LVR {
namespace {

// Checks how buildOpticsLayout turns a hardware description and a user profile into an
// HmdOpticsLayout, together with eyeCupFromName, centerPupilDepth and the records' defaults. Most
// tests follow one path: infoOfType gives a fixed panel with a chosen hardware type, userProfile
// gives an empty profile that the test fills, and the built layout is compared with hand-worked
// distances in metres. The expected reliefs come from a plate distance, less the cup's
// lens-to-plate distance, less 1 mm for each dial step below 10. The fixture shares one list of
// profiles, which must be released before the base fixture destroys the runtime.
class OpticsLayoutTest : public Test::RuntimeTest {
protected:
    // A user profile holding only what a test sets.
    Profile* userProfile()
    {
        // The reference from newProfile belongs to the fixture from here on, so a test may create
        // one profile per case and never release it itself.
        Profile* p = ProfileManager::instance()->newProfile();
        profiles.push_back(p);
        return p;
    }
    // The profiles go first: the base TearDown destroys the runtime and then expects the allocator
    // to have no live blocks, so a profile released after it, or not at all, would come too late
    // for that check.
    void TearDown() override
    {
        for (Profile* p : profiles)
            p->release();
        LVR::Test::RuntimeTest::TearDown();
    }
    // The panel is the same for every type, so differences between cases come from the hardware
    // type and the profile alone. The lens height 0.03537 is half the screen height 0.07074, which
    // puts the lenses at mid-height.
    static HmdHardwareInfo infoOfType(int32_t hardwareType)
    {
        HmdHardwareInfo info;
        info.hardwareType = hardwareType;
        info.resolution = {1920, 1080};
        info.screenSize = {0.12576f, 0.07074f};
        info.lensHeightFromTop = 0.03537f;
        info.lensSeparation = 0.0635f;
        return info;
    }
    // Stores both eyes' values under one name. The pair matters: a lone value under
    // "EyeToNoseDist" or "MaxEyeToPlateDist" is ignored, as two tests below show.
    static void setPair(Profile* p, const char* name, float a, float b)
    {
        const float v[2] = {a, b};
        p->setFloats(name, v, 2);
    }
    // Rebuilds the lens from the relief the layout itself reports, so this checks that lens,
    // relief and cup agree, not that the relief is right; callers test the relief separately. The
    // comparison is bytewise and allows no rounding difference.
    static void expectLensFor(const EyeOptics& eye, int32_t cup)
    {
        const LensModel expected = lensForRelief(eye.eyeRelief, cup);
        EXPECT_EQ(eye.lens.equation, LensEquation_Spline);
        EXPECT_EQ(std::memcmp(&eye.lens, &expected, sizeof expected), 0) << "lens of relief " << eye.eyeRelief;
    }

    std::vector<Profile*> profiles;
};

TEST(EyeCupNames, ExactNamesOnly)
{
    // Case, a trailing space and a missing letter all defeat the match, and whatever does not
    // match, null included, falls back to cup A.
    struct Case {
        const char* name;
        EyeCupKind kind;
    } cases[] = {
        {"A", EyeCup_A},          {"B", EyeCup_B},           {"C", EyeCup_C},        {"Orange A", EyeCup_OrangeA},
        {"Red A", EyeCup_RedA},   {"Pink A", EyeCup_PinkA},  {"Blue A", EyeCup_BlueA},
        {"a", EyeCup_A},          {"pink a", EyeCup_A},      {"Pink A ", EyeCup_A},  {"", EyeCup_A},
        {"Blue", EyeCup_A},       {nullptr, EyeCup_A},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eyeCupFromName(c.name), c.kind) << (c.name ? c.name : "(null)");
}

TEST_F(OpticsLayoutTest, RecordDefaultsAndCopies)
{
    {
        HmdHardwareInfo info;
        EXPECT_EQ(info.shutter.kind, ShutterKind_Unset);
        EXPECT_EQ(info.shutter.vsyncToNextVsync, 0.0f);
        EXPECT_EQ(info.displayId, -1);
        // The default is not uniform: four entries are -1 and the last is 1, so the whole array is
        // compared at once.
        const int32_t shim[5] = {-1, -1, -1, -1, 1};
        EXPECT_EQ(std::memcmp(info.displayShimSettings, shim, sizeof shim), 0);
        EXPECT_FALSE(info.extendedDesktop);
        EXPECT_TRUE(info.productName.empty());

        info.productName = String("Lentis Visor HX2");
        info.serialNumber = String("LVR2-000123");
        const HmdHardwareInfo copy = info;
        // Compares the pointers, not the text: the copied record must refer to the same
        // characters.
        EXPECT_EQ(copy.productName.c_str(), info.productName.c_str()); // strings are shared
        EXPECT_EQ(copy.serialNumber, "LVR2-000123");

        const HmdOpticsLayout layout;
        EXPECT_EQ(layout.shutter.kind, ShutterKind_Unset);
        EXPECT_EQ(layout.eyeCup, 0);
        EXPECT_EQ(layout.lensDiameter, 0.0f);
        EXPECT_EQ(layout.leftEye.eyeRelief, 0.0f);
        EXPECT_EQ(layout.rightEye.eyeToNose, 0.0f);
        LensModel identity;
        identity.setIdentity();
        EXPECT_EQ(std::memcmp(&layout.leftEye.lens, &identity, sizeof identity), 0);
        EXPECT_EQ(std::memcmp(&layout.rightEye.lens, &identity, sizeof identity), 0);
    }
}

TEST_F(OpticsLayoutTest, EyeCupByHardwareType)
{
    // The last two columns follow from the cup that was chosen, not from the type directly: type 5
    // gets 0.01965 with Pink A, 0.025 with Orange A and 0.02357 with A. An unknown name such as
    // "Green A" gives the same row as no name.
    struct Case {
        int32_t hardwareType;
        const char* profileCup; // null: not in the profile
        int32_t cup;
        float lensDiameter, lensToPlate;
    } cases[] = {
        {2, "Pink A", EyeCup_A, 0.035f, 0.02357f},     // types 0 to 2 allow A, B, C only
        {0, "C", EyeCup_C, 0.035f, 0.02357f},
        {1, "Orange A", EyeCup_A, 0.035f, 0.02357f},
        {5, "Pink A", EyeCup_PinkA, 0.04f, 0.01965f},  // other types keep the profile's choice
        {5, "Orange A", EyeCup_OrangeA, 0.035f, 0.025f},
        {3, "Red A", EyeCup_RedA, 0.035f, 0.025f},
        {-1, "Blue A", EyeCup_BlueA, 0.035f, 0.025f},
        {5, nullptr, EyeCup_A, 0.035f, 0.02357f},
        {5, "Green A", EyeCup_A, 0.035f, 0.02357f},
        {4, "Blue A", EyeCup_Type4, 0.035f, 0.02357f}, // 4, 6 and 7 fix the cups
        {6, "A", EyeCup_PinkA, 0.04f, 0.01965f},
        {6, nullptr, EyeCup_PinkA, 0.04f, 0.01965f},
        {7, "B", EyeCup_Wide, 0.04f, 0.01965f},
        {7, "Pink A", EyeCup_Wide, 0.04f, 0.01965f},
    };
    for (const Case& c : cases) {
        // A fresh profile for each case, so that a null cup really means an absent entry and not
        // the one left by the case before.
        Profile* user = userProfile();
        if (c.profileCup)
            user->setText("EyeCup", c.profileCup);
        const HmdOpticsLayout L = buildOpticsLayout(infoOfType(c.hardwareType), user);
        EXPECT_EQ(L.eyeCup, c.cup) << "type " << c.hardwareType << " cup " << (c.profileCup ? c.profileCup : "-");
        EXPECT_EQ(L.lensDiameter, c.lensDiameter) << "type " << c.hardwareType;
        EXPECT_EQ(L.lensToPlate, c.lensToPlate) << "type " << c.hardwareType;
        expectLensFor(L.leftEye, c.cup);
        expectLensFor(L.rightEye, c.cup);
    }
}

TEST_F(OpticsLayoutTest, ReliefFromTheCupsWhenNoPlateDistanceIsKnown)
{
    // Hardware type 0's default profile holds no plate distance either.
    struct Case {
        // Had the single 0.03 been used for cup C with the default dial, the relief would be 0.03
        // - 0.02357 - 0.007 = -0.00057; the expected 0.01 shows that it was passed over.
        const char* cup;
        std::optional<float> plateSingle; // one value is not a pair
        float relief;
    } cases[] = {{"B", std::nullopt, 0.01f}, {"C", 0.03f, 0.01f}};
    for (const Case& c : cases) {
        Profile* user = userProfile();
        user->setText("EyeCup", c.cup);
        if (c.plateSingle) {
            const float one = *c.plateSingle;
            user->setFloats("MaxEyeToPlateDist", &one, 1);
        }
        const HmdOpticsLayout L = buildOpticsLayout(infoOfType(0), user);
        EXPECT_EQ(L.leftEye.eyeRelief, c.relief);
        EXPECT_EQ(L.rightEye.eyeRelief, c.relief);
    }
}

TEST_F(OpticsLayoutTest, EyeToNoseNeedsBothValues)
{
    // With one value stored and an IPD of 0.07, each eye gets 0.07 / 2 = 0.035, and the stored
    // 0.031 reaches neither eye.
    struct Case {
        int count; // values stored for "EyeToNoseDist"
        std::optional<float> ipd;
        float left, right;
    } cases[] = {
        {2, 0.07f, 0.031f, 0.034f},          // two values win over the IPD
        {1, 0.07f, 0.035f, 0.035f},          // one value is ignored: half the IPD
        {1, std::nullopt, 0.032f, 0.032f},   // and the IPD defaults to 0.064
        {0, 0.061f, 0.0305f, 0.0305f},
        {3, 0.07f, 0.031f, 0.034f},          // at most two are read: the first two
    };
    for (const Case& c : cases) {
        Profile* user = userProfile();
        const float values[3] = {0.031f, 0.034f, 0.036f};
        // A count of 0 skips the call, so the entry is absent rather than stored empty.
        if (c.count)
            user->setFloats("EyeToNoseDist", values, c.count);
        if (c.ipd)
            user->setFloat("IPD", *c.ipd);
        const HmdOpticsLayout L = buildOpticsLayout(infoOfType(0), user);
        EXPECT_FLOAT_EQ(L.leftEye.eyeToNose, c.left) << c.count << " value(s)";
        EXPECT_FLOAT_EQ(L.rightEye.eyeToNose, c.right) << c.count << " value(s)";
    }
}

TEST_F(OpticsLayoutTest, ReliefFromThePlateDistanceAndTheDial)
{
    // The dial takes off (10 - dial) mm: 3 takes 7 mm, 10 takes nothing and 0 takes the full 10
    // mm. A missing dial counts as 3, hence the equal first two rows.
    struct Case {
        std::optional<int> dial;
        float left, right;
    } cases[] = {
        {3, 0.03f - 0.02357f - 0.007f, 0.031f - 0.02357f - 0.007f}, // -0.00057, 0.00043
        {std::nullopt, 0.03f - 0.02357f - 0.007f, 0.031f - 0.02357f - 0.007f},
        {10, 0.03f - 0.02357f, 0.031f - 0.02357f},
        {0, 0.03f - 0.02357f - 0.01f, 0.031f - 0.02357f - 0.01f},
    };
    for (const Case& c : cases) {
        Profile* user = userProfile();
        user->setText("EyeCup", "A");
        setPair(user, "MaxEyeToPlateDist", 0.03f, 0.031f);
        if (c.dial)
            user->setFloat("EyeReliefDial", static_cast<float>(*c.dial));
        const HmdOpticsLayout L = buildOpticsLayout(infoOfType(5), user);
        // The numbers above have cup A's 0.02357 built in, so with another cup the checks that
        // follow would mean nothing.
        ASSERT_EQ(L.eyeCup, EyeCup_A);
        // An absolute tolerance, because subtracting nearly equal distances leaves a result close
        // to zero, where rounding can exceed the few units in the last place that EXPECT_FLOAT_EQ
        // allows.
        EXPECT_NEAR(L.leftEye.eyeRelief, c.left, 1e-7f) << "dial " << c.dial.value_or(-1);
        EXPECT_NEAR(L.rightEye.eyeRelief, c.right, 1e-7f) << "dial " << c.dial.value_or(-1);
        // The negative relief stays; its lens is the table's first row.
        expectLensFor(L.leftEye, EyeCup_A);
        expectLensFor(L.rightEye, EyeCup_A);
    }
    // The same distances with neither cup nor dial stored: the defaults, A and 3, must lead to the
    // same reliefs.
    Profile* user = userProfile();
    setPair(user, "MaxEyeToPlateDist", 0.03f, 0.031f);
    const HmdOpticsLayout L = buildOpticsLayout(infoOfType(5), user);
    EXPECT_NEAR(L.leftEye.eyeRelief, -0.00057f, 1e-7f);
    EXPECT_NEAR(L.rightEye.eyeRelief, 0.00043f, 1e-7f);
}

TEST_F(OpticsLayoutTest, DefaultProfileSuppliesAMissingPlateDistance)
{
    // Type 6: the default profile's plate distance 0.03665, the user's dial.
    Profile* user = userProfile();
    // Dial 10 takes nothing off, so the expected relief is just plate distance less lens distance,
    // 0.03665 - 0.01965 = 0.017. With the default dial it would be 0.01.
    user->setFloat("EyeReliefDial", 10.0f);
    const HmdOpticsLayout L = buildOpticsLayout(infoOfType(6), user);
    EXPECT_FLOAT_EQ(L.leftEye.eyeRelief, 0.03665f - 0.01965f);
    EXPECT_FLOAT_EQ(L.rightEye.eyeRelief, 0.03665f - 0.01965f);

    // Other non-zero types: 0.04057.
    const HmdOpticsLayout five = buildOpticsLayout(infoOfType(5), userProfile());
    // Here the user's profile is empty, so the dial falls back to 3 and the relief comes to 0.01.
    EXPECT_FLOAT_EQ(five.leftEye.eyeRelief, 0.04057f - 0.02357f - 0.007f);
}

TEST_F(OpticsLayoutTest, WithoutCustomEyeRenderTheDefaultProfileDecides)
{
    // Every user value differs from its default, so each check can tell which profile was read.
    // The other tests leave "CustomEyeRender" unset and still see the user's values, so a missing
    // entry acts as true.
    for (bool custom : {false, true}) {
        Profile* user = userProfile();
        user->setBool("CustomEyeRender", custom);
        user->setText("EyeCup", "Orange A");
        setPair(user, "EyeToNoseDist", 0.03f, 0.035f);
        user->setFloat("IPD", 0.07f);
        setPair(user, "MaxEyeToPlateDist", 0.05f, 0.051f);
        user->setFloat("EyeReliefDial", 10.0f);
        const HmdOpticsLayout L = buildOpticsLayout(infoOfType(5), user);
        EXPECT_EQ(L.eyeCup, EyeCup_OrangeA) << "the eye cup is always the user's";
        EXPECT_EQ(L.lensToPlate, 0.025f);
        if (custom) {
            EXPECT_FLOAT_EQ(L.leftEye.eyeToNose, 0.03f);
            EXPECT_FLOAT_EQ(L.rightEye.eyeToNose, 0.035f);
            EXPECT_FLOAT_EQ(L.leftEye.eyeRelief, 0.05f - 0.025f);
            EXPECT_FLOAT_EQ(L.rightEye.eyeRelief, 0.051f - 0.025f);
        } else {
            // Half of the default IPD 0.064: both the user's pair and the user's IPD, which would
            // give 0.035, are passed over.
            EXPECT_FLOAT_EQ(L.leftEye.eyeToNose, 0.032f);
            EXPECT_FLOAT_EQ(L.rightEye.eyeToNose, 0.032f);
            // The dial is the default profile's as well: 0.04057 - 0.025 - 0.007 = 0.00857, where
            // the user's dial of 10 would give 0.01557. The 0.025 still comes from the user's
            // Orange A cup.
            EXPECT_FLOAT_EQ(L.leftEye.eyeRelief, 0.04057f - 0.025f - 0.007f);
            EXPECT_FLOAT_EQ(L.rightEye.eyeRelief, 0.04057f - 0.025f - 0.007f);
        }
    }
}

TEST_F(OpticsLayoutTest, PanelAndTimingAreCopied)
{
    HmdHardwareInfo info = infoOfType(9);
    info.screenGap = 0.002f;
    // All five times differ, so two fields swapped in the copy would show.
    info.shutter = {ShutterKind_RollingLeftToRight, 0.0111f, 0.0005f, 0.0105f, 0.0001f, 0.0015f};
    info.productName = String("Lentis Visor HX9");
    const HmdOpticsLayout L = buildOpticsLayout(info, userProfile());
    EXPECT_EQ(L.hardwareType, 9);
    EXPECT_EQ(L.resolution.width, 1920);
    EXPECT_EQ(L.resolution.height, 1080);
    EXPECT_EQ(L.screenSize.x, 0.12576f);
    EXPECT_EQ(L.screenSize.y, 0.07074f);
    EXPECT_EQ(L.screenGap, 0.002f);
    EXPECT_EQ(L.lensHeightFromTop, 0.03537f);
    EXPECT_EQ(L.lensSeparation, 0.0635f);
    EXPECT_EQ(L.shutter.kind, ShutterKind_RollingLeftToRight);
    EXPECT_EQ(L.shutter.vsyncToNextVsync, 0.0111f);
    EXPECT_EQ(L.shutter.firstLineDelay, 0.0005f);
    EXPECT_EQ(L.shutter.scanDuration, 0.0105f);
    EXPECT_EQ(L.shutter.settleTime, 0.0001f);
    EXPECT_EQ(L.shutter.pixelPersistence, 0.0015f);

    // Degenerate panels pass through unchanged.
    info.screenSize = {0.0f, 0.0f};
    info.screenGap = 0.0f;
    info.lensSeparation = 0.0f;
    // The null profile is accepted here too, along with a screen size, gap and lens separation of
    // zero.
    const HmdOpticsLayout flat = buildOpticsLayout(info, nullptr);
    EXPECT_EQ(flat.screenSize.x, 0.0f);
    EXPECT_EQ(flat.lensSeparation, 0.0f);
}

TEST_F(OpticsLayoutTest, NoProfileReadsAsDefaults)
{
    // A null profile gives what an empty one would: type 6 still fixes the Pink A cup and still
    // has its default plate distance, so the relief is 0.01.
    const HmdOpticsLayout L = buildOpticsLayout(infoOfType(6), nullptr);
    EXPECT_EQ(L.eyeCup, EyeCup_PinkA);
    EXPECT_FLOAT_EQ(L.leftEye.eyeToNose, 0.032f);
    EXPECT_FLOAT_EQ(L.leftEye.eyeRelief, 0.03665f - 0.01965f - 0.007f);
}

TEST_F(OpticsLayoutTest, CenterPupilDepth)
{
    Profile* user = userProfile();
    user->setText("EyeCup", "A");
    const HmdOpticsLayout L = buildOpticsLayout(infoOfType(0), user);
    // The depth below rests on this relief, which type 0 gets from the cup because no plate
    // distance is known: 0.02357 + 0.02733 + 0.01 = 0.0609.
    ASSERT_EQ(L.leftEye.eyeRelief, 0.01f);
    EXPECT_FLOAT_EQ(centerPupilDepth(L), 0.0609f);

    // Unequal reliefs show that the depth uses their mean, (0.008 + 0.014) / 2 = 0.011. The lens
    // distance is changed while the cup stays A, so the sum must follow the layout's own
    // lensToPlate and not look it up from the cup.
    HmdOpticsLayout uneven = L;
    uneven.leftEye.eyeRelief = 0.008f;
    uneven.rightEye.eyeRelief = 0.014f;
    uneven.lensToPlate = 0.01965f;
    EXPECT_FLOAT_EQ(centerPupilDepth(uneven), 0.01965f + 0.02733f + 0.011f);
}

} // namespace
} // namespace LVR
