// The test build's model of Windows' access check (tests/support/access_model.h)
// against the rules Windows documents for it, as tables: what a token is
// granted on an object, and what a new object inherits. The tests of the
// warm-start store, the sweep and the removals run with it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/access_model.h"

namespace {

using namespace access_model;

constexpr char kUser[] = "S-1-5-21-1-2-3-1001";
constexpr char kOther[] = "S-1-5-21-1-2-3-1002";
constexpr char kUsers[] = "S-1-5-32-545";
constexpr BYTE kPassedOn = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr ACCESS_MASK kStoreFileRights = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | DELETE;

Token plain_token() {
    Token token;
    token.user = kUser;
    token.groups = {{kEveryone, true}, {kUsers, true}, {kAdministrators, false}};
    token.default_owner = kUser;
    token.integrity_level = kMediumLevel;
    token.default_dacl = {{false, kUser, GENERIC_ALL, 0}, {false, kLocalSystem, GENERIC_ALL, 0}};
    return token;
}

Token elevated_token() {
    Token token = plain_token();
    token.groups = {{kEveryone, true}, {kUsers, true}, {kAdministrators, true}};
    token.default_owner = kAdministrators;
    token.integrity_level = kHighLevel;
    return token;
}

Security object(const SidText& owner, std::vector<Ace> dacl, Label label = {false, 0, 0, 0}) {
    return {owner, true, true, std::move(dacl), label};
}

const Label kHighNoWriteUp = {true, kHighLevel, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, 0};

TEST(AccessModel, GrantsAsWindowsDocumentsItsCheck) {
    const Token plain = plain_token();
    const Token elevated = elevated_token();
    struct Row {
        const char* rule;
        const Token& token;
        Security object;
        ACCESS_MASK desired;
        bool granted;
    } const rows[] = {
        // The owner may read and change the list without an entry saying so,
        // and nothing else.
        {"owner, empty list: the list", plain, object(kUser, {}), READ_CONTROL | WRITE_DAC, true},
        {"owner, empty list: the data", plain, object(kUser, {}), FILE_READ_DATA, false},
        {"not the owner, empty list", plain, object(kOther, {}), READ_CONTROL, false},
        {"owner through a group", plain, object(kUsers, {}), WRITE_DAC, true},
        {"owner through a deny-only group", plain, object(kAdministrators, {}), WRITE_DAC, false},
        // An OWNER RIGHTS entry replaces those implicit rights.
        {"owner rights limit the owner", plain,
         object(kUser, {{false, kOwnerRights, FILE_GENERIC_READ, 0}}), WRITE_DAC, false},
        {"owner rights grant the owner", plain,
         object(kUser, {{false, kOwnerRights, FILE_GENERIC_READ, 0}}), READ_CONTROL | FILE_READ_DATA, true},
        {"owner rights grant nothing to another", plain,
         object(kOther, {{false, kOwnerRights, FILE_GENERIC_READ, 0}}), FILE_READ_DATA, false},
        {"an inherit-only owner-rights entry does not replace", plain,
         object(kUser, {{false, kOwnerRights, FILE_GENERIC_READ, INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE}}), WRITE_DAC,
         true},
        // A null list grants everything; entries are read in order, the
        // first that names a right decides it.
        {"null list", plain, Security{kOther, false, false, {}, {false, 0, 0, 0}}, FILE_ALL_ACCESS, true},
        {"deny before allow", plain,
         object(kOther, {{true, kUser, FILE_WRITE_DATA, 0}, {false, kUser, FILE_ALL_ACCESS, 0}}), FILE_WRITE_DATA,
         false},
        {"allow before deny", plain,
         object(kOther, {{false, kUser, FILE_ALL_ACCESS, 0}, {true, kUser, FILE_WRITE_DATA, 0}}), FILE_WRITE_DATA,
         true},
        {"rights from two entries add up", plain,
         object(kOther, {{false, kUser, FILE_READ_DATA, 0}, {false, kEveryone, FILE_WRITE_DATA, 0}}),
         FILE_READ_DATA | FILE_WRITE_DATA, true},
        {"part of what is asked is not granted", plain, object(kOther, {{false, kUser, FILE_READ_DATA, 0}}),
         FILE_READ_DATA | FILE_WRITE_DATA, false},
        {"a deny-only group matches a deny entry", plain,
         object(kOther, {{true, kAdministrators, FILE_READ_DATA, 0}, {false, kUser, FILE_ALL_ACCESS, 0}}),
         FILE_READ_DATA, false},
        {"a deny-only group matches no allow entry", plain,
         object(kOther, {{false, kAdministrators, FILE_ALL_ACCESS, 0}}), FILE_READ_DATA, false},
        {"the elevated token's group is enabled", elevated,
         object(kOther, {{false, kAdministrators, FILE_ALL_ACCESS, 0}}), FILE_READ_DATA, true},
        {"an inherit-only entry grants nothing here", plain,
         object(kOther, {{false, kUser, FILE_ALL_ACCESS, INHERIT_ONLY_ACE | kPassedOn}}), FILE_READ_DATA, false},
        // Generic rights, asked for or granted, stand for their file rights.
        {"a generic entry grants its mapping", plain, object(kOther, {{false, kUser, GENERIC_READ, 0}}),
         FILE_READ_DATA | FILE_READ_EA | SYNCHRONIZE, true},
        {"a generic request needs all its mapping", plain,
         object(kOther, {{false, kUser, FILE_WRITE_DATA | FILE_APPEND_DATA, 0}}), GENERIC_WRITE, false},
        {"GENERIC_ALL covers every file right", plain, object(kOther, {{false, kUser, GENERIC_ALL, 0}}),
         FILE_ALL_ACCESS, true},
        // The store's files: read, run and delete, not attribute writing,
        // which the system's link call asks for.
        {"the old store file list refuses attribute writing", plain,
         object(kUsers, {{false, kUser, kStoreFileRights, 0}, {false, kOwnerRights, kStoreFileRights, 0}}),
         FILE_WRITE_ATTRIBUTES, false},
        {"the store file list gives what a removal asks", plain,
         object(kUsers, {{false, kUser, kStoreFileRights, 0}, {false, kOwnerRights, kStoreFileRights, 0}}),
         DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, true},
        // The label: a token below the object's level may not write, delete
        // or change the list, whatever the entries say; reading is left.
        {"below the label: writing", plain, object(kOther, {{false, kUser, FILE_ALL_ACCESS, 0}}, kHighNoWriteUp),
         FILE_WRITE_DATA, false},
        {"below the label: deleting", plain, object(kOther, {{false, kUser, FILE_ALL_ACCESS, 0}}, kHighNoWriteUp),
         DELETE, false},
        {"below the label: attributes", plain, object(kOther, {{false, kUser, FILE_ALL_ACCESS, 0}}, kHighNoWriteUp),
         FILE_WRITE_ATTRIBUTES, false},
        {"below the label: reading", plain, object(kOther, {{false, kUser, FILE_ALL_ACCESS, 0}}, kHighNoWriteUp),
         FILE_GENERIC_READ, true},
        {"at the label's level", elevated, object(kOther, {{false, kUser, FILE_ALL_ACCESS, 0}}, kHighNoWriteUp),
         FILE_WRITE_DATA | DELETE, true},
        {"no label is medium, and a high token writes", elevated,
         object(kOther, {{false, kUser, FILE_ALL_ACCESS, 0}}), FILE_WRITE_DATA, true},
        {"below the label the owner loses changing the list", plain, object(kUser, {}, kHighNoWriteUp), WRITE_DAC,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(access_granted(row.token, row.object, row.desired, nullptr), row.granted);
    }
}

// What a folder gives over what it holds: deleting it (FILE_DELETE_CHILD)
// and reading its attributes (FILE_LIST_DIRECTORY), whatever its own list
// says; the folder's label still applies to that grant.
TEST(AccessModel, AFolderGrantsDeletingAndReadingAttributesOfWhatItHolds) {
    const Token plain = plain_token();
    const Security nothing_granted = object(kOther, {});
    const Security full_folder = object(kUser, {{false, kUser, FILE_ALL_ACCESS, kPassedOn}});
    const Security listing_folder = object(kUser, {{false, kUser, FILE_LIST_DIRECTORY, 0}});
    const Security labelled_folder = object(kUser, {{false, kUser, FILE_ALL_ACCESS, kPassedOn}}, kHighNoWriteUp);
    EXPECT_TRUE(access_granted(plain, nothing_granted, DELETE | FILE_READ_ATTRIBUTES, &full_folder));
    EXPECT_FALSE(access_granted(plain, nothing_granted, DELETE | FILE_READ_ATTRIBUTES | FILE_READ_DATA, &full_folder));
    EXPECT_TRUE(access_granted(plain, nothing_granted, FILE_READ_ATTRIBUTES, &listing_folder));
    EXPECT_FALSE(access_granted(plain, nothing_granted, DELETE, &listing_folder));
    EXPECT_FALSE(access_granted(plain, nothing_granted, DELETE, &labelled_folder));
    EXPECT_FALSE(access_granted(plain, nothing_granted, DELETE, nullptr));
}

std::string describe(const std::vector<Ace>& dacl) {
    std::string text;
    for (const Ace& ace : dacl) {
        char line[128];
        snprintf(line, sizeof line, "%s %s %lx %x\n", ace.deny ? "deny" : "allow", ace.sid.c_str(),
                 static_cast<unsigned long>(ace.mask), ace.flags);
        text += line;
    }
    return text;
}

TEST(AccessModel, NewObjectsInheritAsWindowsDocumentsIt) {
    const Token plain = plain_token();
    const Security parent = object(
        kOther, {{false, kUser, FILE_ALL_ACCESS, kPassedOn},
                 {false, kOther, FILE_GENERIC_READ, OBJECT_INHERIT_ACE},
                 {false, kEveryone, FILE_LIST_DIRECTORY, CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE},
                 {false, kCreatorOwner, FILE_ALL_ACCESS, CONTAINER_INHERIT_ACE},
                 {false, kLocalSystem, FILE_ALL_ACCESS, 0}},
        {true, kHighLevel, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, kPassedOn});
    const Security explicit_list = object("", {{false, kUser, FILE_GENERIC_READ, 0}});
    Security unprotected_list = explicit_list;
    unprotected_list.dacl_protected = false;
    struct Row {
        const char* rule;
        bool is_folder;
        const Security* explicit_security;
        std::string dacl;
        const char* owner;
        bool labelled;
    } const rows[] = {
        // A file takes the entries passed to files, with no inheritance of
        // its own; an entry that is not passed on stays with the folder.
        {"a file", false, nullptr,
         "allow " + std::string(kUser) + " 1f01ff 10\nallow " + kOther + " 120089 10\n", kUser, true},
        // A folder takes the entries passed to folders and passes them on;
        // one passed to files only is carried inherit-only; one that does
        // not propagate stops here; CREATOR OWNER becomes the owner.
        {"a folder", true, nullptr,
         "allow " + std::string(kUser) + " 1f01ff 13\nallow " + kOther + " 120089 19\nallow " + kEveryone +
             " 1 10\nallow " + kUser + " 1f01ff 10\nallow " + kCreatorOwner + " 1f01ff 1a\n",
         kUser, true},
        // A protected explicit list takes nothing from the folder; an
        // unprotected one comes first, the inherited entries after it.
        {"a protected explicit list", false, &explicit_list, "allow " + std::string(kUser) + " 120089 0\n", kUser,
         true},
        {"an unprotected explicit list", false, &unprotected_list,
         "allow " + std::string(kUser) + " 120089 0\nallow " + kUser + " 1f01ff 10\nallow " + kOther + " 120089 10\n",
         kUser, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        const Security made = new_object_security(plain, parent, row.is_folder, row.explicit_security);
        EXPECT_EQ(describe(made.dacl), row.dacl);
        EXPECT_EQ(made.owner, row.owner);
        EXPECT_EQ(made.label.present, row.labelled);
    }

    // Nothing to inherit: the token's default list. The elevated token's
    // objects are its default owner's.
    const Security bare = object(kOther, {{false, kUser, FILE_ALL_ACCESS, 0}});
    const Security made = new_object_security(elevated_token(), bare, false, nullptr);
    EXPECT_EQ(describe(made.dacl), "allow " + std::string(kUser) + " 10000000 0\nallow " + kLocalSystem + " 10000000 0\n");
    EXPECT_EQ(made.owner, kAdministrators);
    EXPECT_FALSE(made.label.present);
}

TEST(AccessModel, ALabelAboveTheTokensLevelCannotBeGiven) {
    Security high = object(kUser, {});
    high.label = kHighNoWriteUp;
    EXPECT_FALSE(label_allowed(plain_token(), high));
    EXPECT_TRUE(label_allowed(elevated_token(), high));
    EXPECT_TRUE(label_allowed(plain_token(), object(kUser, {})));
}

}  // namespace
