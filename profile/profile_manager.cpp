/*
 * Finds the profile for a headset and keeps the tagged database it comes from. profileForHmd asks
 * defaultUserFor for a user, has profileFor lay that user's tagged values over the device file's,
 * and falls back on builtInProfile when this yields nothing. The database tree in db is read on
 * first need, a file in the older layout being rebuilt through ensureUser and storeTaggedProfile,
 * and changes go into that tree in memory. Methods hold the lock while they use db and take it
 * again when they call one another, so it has to be recursive.
 */
#include "profile/profile_manager.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace LVR {

namespace {

const char* const DatabaseFile = "/ProfileDB.json";
const char* const LegacyProfilesFile = "/Profiles.json";
const char* const VersionName = "Lentis Profile Version";

// True when the root's first member is the version member with the wanted
// integer text.
bool hasVersion(const JSON* root, long long wanted)
{
    const JSON* first = root ? root->firstChild() : nullptr;
    return first && first->name == VersionName && leadingIntegerOf(first->value.c_str()) == wanted;
}

// A copy of a profile value for the database, or null for null and object
// values.
JSON* copyForDatabase(const JSON* v)
{
    switch (v->type) {
    case JSON_String:
        return JSON::newString(v->value.c_str());
    case JSON_Bool:
        return JSON::newBool(v->number != 0);
    case JSON_Number:
        return JSON::newNumber(v->number);
    case JSON_Array:
        return v->clone();
    default:
        return nullptr;
    }
}

} // namespace

String compactProductName(const char* productName)
{
    if (!productName)
        return String();
    // Everything up to and including the 7-character prefix is dropped, wherever it stands, then
    // every space: after the prefix, "Model X 2" becomes "ModelX2". A name without the prefix only
    // loses its spaces.
    const char* start = std::strstr(productName, "Lentis ");
    start = start ? start + 7 : productName;
    const size_t length = std::strlen(start);
    char stackCopy[128] = {};
    // Names up to 127 characters are compacted on the stack; longer ones need a block that is
    // freed below.
    char* copy = length < sizeof stackCopy ? stackCopy : static_cast<char*>(memAlloc(length + 1));
    if (!copy)
        throw std::bad_alloc();
    size_t n = 0;
    for (const char* c = start; *c; ++c)
        if (*c != ' ')
            copy[n++] = *c;
    String result(copy, n);
    if (copy != stackCopy)
        memFree(copy);
    return result;
}

ProfileLookupKey ProfileLookupKey::make(int32_t hardwareType, const char* productName, const char* serialNumber,
                                        int32_t productId)
{
    ProfileLookupKey key;
    key.hardwareType = hardwareType;
    key.serialNumber = String(serialNumber);
    key.productTag = compactProductName(productName);
    key.productId = productId;
    // Zero stands for no product id; profileFor then leaves the device file out.
    key.hasProductId = productId != 0;
    return key;
}

String findProfileDirectory()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // An empty variable counts as unset. With neither variable the result is empty, and
    // readProfileFile then reads nothing.
    if (dataHome && *dataHome)
        return String(dataHome) + "/Lentis";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return String(home) + "/.local/share/Lentis";
    return String();
}

// ----------------------------------------------------------------------------

ProfileManager::ProfileManager() : directory(findProfileDirectory()) { registerForShutdown(); }

ProfileManager::~ProfileManager()
{
    SectionLock::Scoped guard(lock);
    if (db)
        db->release();
    db = nullptr;
}

Profile* ProfileManager::newProfile()
{
    try {
        return new Profile(directory);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Profile* ProfileManager::profileForHmd(const ProfileLookupKey& key)
{
    // The lock is held to the end because user points into defaultUser, which a defaultUserFor
    // call from another thread would replace.
    SectionLock::Scoped guard(lock);
    const char* product = key.productTag.empty() ? nullptr : key.productTag.c_str();
    const char* serial = key.serialNumber.empty() ? nullptr : key.serialNumber.c_str();
    const char* user = defaultUserFor(product, serial);
    Profile* profile = profileFor(key, user);
    if (!profile)
        profile = builtInProfile(key.hardwareType);
    return profile;
}

Profile* ProfileManager::builtInProfile(int32_t hardwareType)
{
    Profile* p = newProfile();
    if (!p)
        return nullptr;
    p->setText("User", "default");
    p->setText("Name", "Default");
    p->setText("Gender", "Unknown");
    p->setFloat("PlayerHeight", 1.778f);
    // Close to what the conversion below computes for this height: 1.778 - 0.232 * 0.44538 =
    // 1.6747.
    p->setFloat("EyeHeight", 1.675f);
    p->setFloat("IPD", 0.064f);
    // The two halves add up to the IPD above: 0.032 + 0.032 = 0.064.
    const float eyeToNose[2] = {0.032f, 0.032f};
    p->setFloats("EyeToNoseDist", eyeToNose, 2);
    const float neckEye[2] = {0.0805f, 0.075f};
    p->setFloats("NeckEyeDistance", neckEye, 2);
    if (hardwareType != 0) {
        p->setText("EyeCup", "A");
        p->setFloat("EyeReliefDial", 3.0f);
        const float d = (hardwareType == 6 || hardwareType == 7) ? 0.03665f : 0.04057f;
        const float plate[2] = {d, d};
        p->setFloats("MaxEyeToPlateDist", plate, 2);
    }
    return p;
}

const char* ProfileManager::defaultUserFor(const char* productTag, const char* serial)
{
    SectionLock::Scoped guard(lock);
    if (!productTag || !serial)
        return nullptr;
    const char* bothNames[2] = {"Product", "Serial"};
    const char* bothValues[2] = {productTag, serial};
    // The entry for product and serial is preferred. With count 1 only the first pair of the
    // arrays is used, which is why "Product" stands first.
    Profile* p = taggedProfile(bothNames, bothValues, 2);
    if (!p)
        p = taggedProfile(bothNames, bothValues, 1);
    if (!p)
        return nullptr;
    const char* result = nullptr;
    const char* text = p->textValue("DefaultUser");
    if (text && *text) {
        try {
            // The text belongs to p, which is released below, so it is copied into a member; the
            // returned pointer holds until a later call stores another user.
            defaultUser = String(text);
            result = defaultUser.c_str();
        } catch (const std::bad_alloc&) {
            result = nullptr;
        }
    }
    p->release();
    return result;
}

Profile* ProfileManager::profileFor(const ProfileLookupKey& key, const char* user)
{
    SectionLock::Scoped guard(lock);
    // A lookup doesn't create a database: without usable files db stays null, and the next lookup
    // tries the files again.
    if (!db)
        loadDatabase(false);
    if (!db)
        return nullptr;
    Profile* profile = newProfile();
    if (!profile)
        return nullptr;
    // The device values go in first so that the user's tagged values override them. Without a user
    // the device must have been found, or the key must have no product id; with a user, a device
    // that isn't found is no obstacle, but an entry tagged with the user is required.
    const bool device = !key.hasProductId || profile->applyDeviceFile(key.productId, key.serialNumber.c_str());
    if (device && !user)
        return profile;
    if (user) {
        const char* product = key.productTag.empty() ? nullptr : key.productTag.c_str();
        const char* serial = key.serialNumber.empty() ? nullptr : key.serialNumber.c_str();
        if (profile->applyUserTags(db, user, product, serial))
            return profile;
    }
    profile->release();
    return nullptr;
}

Profile* ProfileManager::taggedProfile(const char* const* names, const char* const* values, int count)
{
    SectionLock::Scoped guard(lock);
    if (!db)
        loadDatabase(false);
    const JSON* taggedData = db ? db->memberNamed("TaggedData") : nullptr;
    if (!taggedData)
        return nullptr;
    Profile* profile = newProfile();
    if (!profile)
        return nullptr;
    const JSON* vals = findTaggedValues(taggedData, names, values, count);
    // Null instead of an empty profile lets defaultUserFor go on to its next lookup.
    if (!vals) {
        profile->release();
        return nullptr;
    }
    for (const JSON* v = vals->firstChild(); v; v = v->nextSibling())
        profile->takeValue(v);
    return profile;
}

void ProfileManager::installNewDatabase()
{
    if (db)
        db->release();
    db = JSON::newObject();
    if (!db)
        return;
    try {
        // The version is attached first because hasVersion looks at the first member only.
        db->attach(VersionName, JSON::newNumber(2));
        db->attach("Users", JSON::newArray());
        db->attach("TaggedData", JSON::newArray());
    } catch (const std::bad_alloc&) {
        db->release();
        db = nullptr;
    }
}

bool ProfileManager::loadDatabase(bool create)
{
    SectionLock::Scoped guard(lock);
    // Reloading gives up the earlier tree first, so pointers into it must not be used after this
    // call.
    if (db)
        db->release();
    db = nullptr;

    JSON* root = readProfileFile(directory, DatabaseFile);
    if (root) {
        // A database file of another version ends the search: it isn't replaced by converted or
        // new data, even with create set. The reference moves to db or is dropped.
        if (hasVersion(root, 2))
            db = root;
        else
            root->release();
        return db != nullptr;
    }

    JSON* legacy = readProfileFile(directory, LegacyProfilesFile);
    if (legacy) {
        if (hasVersion(legacy, 1))
            convertLegacyProfiles(legacy);
        legacy->release();
        return db != nullptr;
    }

    if (create)
        installNewDatabase();
    return db != nullptr;
}

void ProfileManager::convertLegacyProfiles(const JSON* root)
{
    SectionLock::Scoped guard(lock);
    // The new database must be in place before ensureUser and storeTaggedProfile run, since with
    // db null they would call loadDatabase, which leads back here.
    installNewDatabase();
    if (!db || !root)
        return;

    // The layout goes by position: version, default user, profile count, then the profiles.
    const JSON* version = root->firstChild();
    const JSON* defaultName = version ? version->nextSibling() : nullptr;
    const JSON* countNode = defaultName ? defaultName->nextSibling() : nullptr;
    if (!countNode)
        return; // fewer than three members: nothing to convert

    // Clamped before the cast, which is undefined for doubles out of range: NaN and negative
    // counts give 0, 2.7 gives 2 and 1e300 gives 2147483647.
    const double countValue = countNode->number;
    long long n = 0;
    if (countValue > 0)
        n = countValue >= 2147483647.0 ? 2147483647 : static_cast<long long>(countValue);

    const JSON* m = countNode->nextSibling();
    for (long long i = 0; i < n && m; ++i, m = m->nextSibling()) {
        if (!(m->name == "Profile"))
            continue;
        const JSON* nameMember = m->firstChild();
        if (!nameMember || !(nameMember->name == "Name"))
            return; // stops the whole conversion; no default user is stored
        const String name = nameMember->value;
        if (!ensureUser(name.c_str(), name.c_str()))
            continue;

        Profile* p = newProfile();
        if (!p)
            continue;
        p->setText("Name", name.c_str());
        double h = 0;
        double v = 0;
        for (const JSON* field = nameMember->nextSibling(); field; field = field->nextSibling()) {
            // An object member is named after a product and holds this user's values for it, so it
            // becomes an entry of its own, tagged with user and product.
            if (field->type == JSON_Object) {
                Profile* d = newProfile();
                if (!d)
                    continue;
                for (const JSON* x = field->firstChild(); x; x = x->nextSibling())
                    d->takeValue(x);
                const char* tagNames[2] = {"User", "Product"};
                const char* tagValues[2] = {name.c_str(), field->name.c_str()};
                storeTaggedProfile(tagNames, tagValues, 2, d);
                d->release();
            } else if (field->name == "NeckEyeHori") {
                // The two neck numbers are held back and stored below as one array.
                h = field->number;
            } else if (field->name == "NeckEyeVert") {
                v = field->number;
            } else {
                p->takeValue(field);
            }
        }

        const float height = p->floatValue("PlayerHeight", 1.778f);
        if (height > 0) {
            char gender[16];
            // A missing gender leaves the buffer empty, which selects 0.232. For 1.778 that gives
            // an eye height of 1.6747, against 1.6809 with 0.218.
            p->copyTextValue("Gender", gender, sizeof gender);
            const float k = std::strcmp(gender, "Female") == 0 ? 0.218f : 0.232f;
            p->setFloat("EyeHeight", height - k * 0.44538f);
        }
        // Both parts have to be positive; h and v start at 0, so with one member missing this
        // array isn't stored.
        if (h > 0 && v > 0) {
            const float neckEye[2] = {static_cast<float>(h), static_cast<float>(v)};
            p->setFloats("NeckEyeDistance", neckEye, 2);
        }
        const char* userTag[1] = {"User"};
        const char* userValue[1] = {name.c_str()};
        storeTaggedProfile(userTag, userValue, 1, p);
        p->release();
    }

    Profile* d = newProfile();
    if (!d)
        return;
    d->setText("DefaultUser", defaultName->value.c_str());
    const char* productTag[1] = {"Product"};
    // Tagged with the product alone, in the spaceless form compactProductName makes, so that
    // defaultUserFor finds it in its second lookup.
    const char* productValue[1] = {"VisorHX1"};
    storeTaggedProfile(productTag, productValue, 1, d);
    d->release();
}

bool ProfileManager::ensureUser(const char* id, const char* name)
{
    SectionLock::Scoped guard(lock);
    if (!id || !name)
        return false;
    // Unlike the lookups, storing may start a new database when there are no files.
    if (!db)
        loadDatabase(true);
    if (!db)
        return false;
    try {
        JSON* users = db->memberNamed("Users");
        if (!users) {
            users = JSON::newArray();
            if (!users)
                return false;
            db->attach("Users", users);
        }
        // The users are kept in id order: find the user or the place after
        // the last id below it.
        const std::string_view wanted(id);
        // With "ann" and "cat" stored, "bob" passes the first, stops at the second and goes in at
        // position 1.
        int position = 0;
        for (JSON* entry = users->firstChild(); entry; entry = entry->nextSibling(), ++position) {
            const JSON* entryId = entry->memberNamed("User");
            // An entry without an id compares as empty, so the walk moves past it for any
            // non-empty id.
            const std::string_view existing = entryId ? entryId->value.view() : std::string_view();
            const int order = wanted.compare(existing); // bytewise, unsigned
            if (order == 0) {
                JSON* entryName = entry->memberNamed("Name");
                if (!entryName)
                    entry->attach("Name", JSON::newString(name));
                else if (!(entryName->value == name))
                    entryName->value = String(name);
                return true;
            }
            if (order < 0)
                break;
        }
        JSON* added = JSON::newObject();
        if (!added)
            return false;
        added->attach("User", JSON::newString(id));
        added->attach("Name", JSON::newString(name));
        users->insertElementAt(position, added); // past the last entry: appended
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ProfileManager::storeTaggedProfile(const char* const* names, const char* const* values, int count,
                                        const Profile* profile)
{
    SectionLock::Scoped guard(lock);
    if (!db)
        loadDatabase(true);
    if (!db || !profile)
        return false;
    JSON* taggedData = db->memberNamed("TaggedData");
    if (!taggedData)
        return false;

    try {
        JSON* vals = nullptr;
        // An entry with these tags but without values gets its empty "vals";
        // appending another entry would hide behind the first for ever.
        if (JSON* found = findTaggedEntry(taggedData, names, values, count)) {
            vals = found->memberNamed("vals");
            if (!vals) {
                vals = JSON::newObject();
                if (!vals)
                    return false;
                found->attach("vals", vals);
            }
        } else {
            JSON* entry = JSON::newObject();
            JSON* tags = JSON::newArray();
            JSON* newVals = JSON::newObject();
            // Nothing is attached yet, so whichever nodes were made are released by hand.
            if (!entry || !tags || !newVals) {
                for (JSON* x : {entry, tags, newVals})
                    if (x)
                        x->release();
                return false;
            }
            entry->attach("tags", tags);
            entry->attach("vals", newVals);
            taggedData->pushElement(entry);
            for (int i = 0; i < count; ++i) {
                JSON* tag = JSON::newObject();
                if (!tag)
                    return false;
                tags->pushElement(tag);
                tag->attach(names[i], JSON::newString(values[i]));
            }
            vals = newVals;
        }

        // Merges into the stored values: names the profile lacks are kept.
        for (int i = 0; i < profile->valueCount(); ++i) {
            const JSON* v = profile->valueAt(i);
            JSON* existing = vals->memberNamed(v->name.c_str());
            if (!existing) {
                // copyForDatabase gives null for null and object values, which attach ignores.
                vals->attach(v->name.c_str(), copyForDatabase(v));
                continue;
            }
            // A stored value of another type ends the merge with false; values written before it
            // stay.
            if (existing->type != v->type)
                return false;
            if (v->type == JSON_Array) {
                // Arrays are updated element by element, so one of a different length stays as
                // stored and the merge goes on.
                if (existing->elementCount() != v->elementCount())
                    continue;
                JSON* to = existing->firstChild();
                for (const JSON* from = v->firstChild(); from && to; from = from->nextSibling(), to = to->nextSibling()) {
                    if (from->type == JSON_String) {
                        if (!(to->value == from->value))
                            to->value = from->value;
                    } else if (to->number != from->number) {
                        to->number = from->number;
                    }
                }
            } else if (v->type == JSON_String) {
                if (!(existing->value == v->value))
                    existing->value = v->value;
            } else if (existing->number != v->number) {
                existing->number = v->number;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace LVR
