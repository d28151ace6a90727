// The profile store: reads the profile database (and the legacy profile and
// device files) from the user's profile folder and builds profiles for HMDs.
// It never writes a file; edits live in memory for the life of the process.
#pragma once

#include "kernel/allocator.h"
#include "kernel/section_lock.h"
#include "kernel/string.h"
#include "kernel/system.h"
#include "profile/json.h"
#include "profile/profile.h"

#include <cstdint>

namespace LVR {

// What the store is asked with when an HMD is opened.
struct ProfileLookupKey {
    int32_t hardwareType = 0;
    String serialNumber;
    String productTag; // compactProductName of the product name
    int32_t productId = 0;
    bool hasProductId = false; // productId != 0

    static ProfileLookupKey make(int32_t hardwareType, const char* productName, const char* serialNumber,
                                 int32_t productId);
};

// The product tag of a product name: everything after the first "Lentis "
// (or the whole name when absent) without its blanks ("Lentis Visor HX2" ->
// "VisorHX2").
String compactProductName(const char* productName);

// The profile folder: $XDG_DATA_HOME, else $HOME/.local/share, followed by
// "/Lentis"; empty when neither is set (no profile files then).
String findProfileDirectory();

class ProfileManager : public SystemSingletonBase<ProfileManager>, public NewOverrideBase {
public:
    using NewOverrideBase::operator new;
    using NewOverrideBase::operator delete;

    ProfileManager();
    ~ProfileManager();

    // A new, empty profile with one reference for the caller.
    virtual Profile* newProfile();

    // Never null: the stored profile for the HMD or the built-in one.
    Profile* profileForHmd(const ProfileLookupKey& key);
    Profile* builtInProfile(int32_t hardwareType);
    // The default user stored for the product (and serial), or null. The text
    // stays valid until the next call.
    const char* defaultUserFor(const char* productTag, const char* serial);
    Profile* profileFor(const ProfileLookupKey& key, const char* user);
    Profile* taggedProfile(const char* const* names, const char* const* values, int count);

    // Used inside the store.
    bool loadDatabase(bool create);
    bool ensureUser(const char* id, const char* name);
    bool storeTaggedProfile(const char* const* names, const char* const* values, int count, const Profile* profile);
    void convertLegacyProfiles(const JSON* root);

    const String& profileDirectory() const { return directory; }
    // The loaded database, or null.
    const JSON* database() const { return db; }

private:
    void installNewDatabase();

    SectionLock lock;
    JSON* db = nullptr;
    String defaultUser;
    String directory;
};

} // namespace LVR
