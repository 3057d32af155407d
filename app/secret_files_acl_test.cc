// Windows only: the permissions that each secret file gets from WriteWholeFile, read back from
// the file's DACL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/secret_files.h"
#include "platform/file.h"  // <windows.h> and <sddl.h>, which <aclapi.h> needs first
#include "platform/owner_only.h"

#include <aclapi.h>

namespace {

// Wine keeps a file's permissions as its Unix mode only, and reports a DACL made from that
// mode: SYSTEM always, the owner when the user bits allow anything, Everyone when the bits of
// others do. The protected flag and the entries given at creation are not kept there.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string SidText(PSID sid) {
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text))
        return "?";
    const std::string copy(text);
    LocalFree(text);
    return copy;
}

struct Ace {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::string sid;
};

// The DACL of a file: whether it is protected, and its entries. False when it cannot be read.
bool ReadDacl(const std::string& path, bool& isProtected, std::vector<Ace>& aces) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ACL_SIZE_INFORMATION size{};
    bool ok = GetSecurityDescriptorControl(descriptor, &control, &revision) && dacl != nullptr &&
              GetAclInformation(dacl, &size, sizeof(size), AclSizeInformation);
    std::vector<Ace> found;
    for (DWORD i = 0; ok && i < size.AceCount; ++i) {
        void* entry = nullptr;
        ok = GetAce(dacl, i, &entry);
        if (!ok)
            break;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        Ace ace{header->AceType, header->AceFlags, 0, ""};
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_ACE_TYPE) {
            // Both kinds share this layout.
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            ace.mask = allowed->Mask;
            ace.sid = SidText(&allowed->SidStart);
        }
        found.push_back(ace);
    }
    LocalFree(descriptor);
    isProtected = (control & SE_DACL_PROTECTED) != 0;
    aces = found;
    return ok;
}

std::string ReadAll(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<cannot open>";
    char bytes[256];
    DWORD got = 0;
    const BOOL read = ReadFile(file, bytes, sizeof(bytes), &got, nullptr);
    CloseHandle(file);
    return read ? std::string(bytes, got) : "<cannot read>";
}

class SecretFileAclTest : public testing::Test {
  protected:
    // A folder whose inheritable entry lets everyone do anything: a file that takes the
    // folder's permissions shows it in its own DACL.
    void SetUp() override {
        char temp[MAX_PATH];
        const DWORD n = GetTempPathA(MAX_PATH, temp);
        ASSERT_TRUE(n > 0 && n < MAX_PATH);
        dir = std::string(temp) + "tolvaneer-acl-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(GetTickCount64());
        PSECURITY_DESCRIPTOR open = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
            "D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
        SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), open, FALSE};
        const BOOL made = CreateDirectoryA(dir.c_str(), &security);
        LocalFree(open);
        ASSERT_TRUE(made) << GetLastError();
    }
    void TearDown() override {
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileA((dir + "\\" + entry.cFileName).c_str());
            } while (FindNextFileA(find, &entry));
            FindClose(find);
        }
        RemoveDirectoryA(dir.c_str());
    }

    std::string Path(const char* name) const { return dir + "\\" + name; }

    // A file made the ordinary way, with the folder's permissions.
    static void PutInherited(const std::string& path) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(file, "old", 3, &written, nullptr));
        EXPECT_TRUE(CloseHandle(file));
    }

    static void ExpectOwnerOnly(const std::string& path) {
        const std::string user = CurrentUserSidText();
        ASSERT_FALSE(user.empty());
        bool isProtected = false;
        std::vector<Ace> aces;
        ASSERT_TRUE(ReadDacl(path, isProtected, aces));
        if (!UnderWine()) {
            // Defect: not protected, so the folder's entries apply as well.
            EXPECT_TRUE(isProtected);
            ASSERT_EQ(aces.size(), 1u);
            EXPECT_EQ(aces[0].type, ACCESS_ALLOWED_ACE_TYPE);
            EXPECT_EQ(aces[0].flags & INHERITED_ACE, 0);
            EXPECT_EQ(aces[0].sid, user);
            EXPECT_EQ(aces[0].mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
            return;
        }
        bool ownerReadsAndWrites = false;
        for (const Ace& ace : aces) {
            SCOPED_TRACE(ace.sid);
            EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE);
            // Defect: Everyone (or any account but the user and the system) gets access.
            EXPECT_TRUE(ace.sid == user || ace.sid == "S-1-5-18");
            const ACCESS_MASK readWrite = FILE_READ_DATA | FILE_WRITE_DATA;
            if (ace.sid == user && (ace.mask & readWrite) == readWrite)
                ownerReadsAndWrites = true;
        }
        // Defect: a descriptor that Wine cannot map leaves the file without any permission.
        EXPECT_TRUE(ownerReadsAndWrites);
    }

    std::string dir;
};

TEST_F(SecretFileAclTest, EachSecretFileIsTheOwnersOnly) {
    const struct {
        const char* name;
        void (*plant)(const std::string& path);
        const char* why;
    } cases[] = {
        {"new.dat", nullptr, "a new name: the file would take the folder's permissions"},
        {"inherited.dat", &SecretFileAclTest::PutInherited,
         "a file with the folder's permissions: replaced, its permissions not kept"},
        {"again.dat",
         [](const std::string& path) {
             AutoBuff first;
             ASSERT_TRUE(first.Assign("first", 5));
             ASSERT_TRUE(WriteWholeFile(path.c_str(), first));
         },
         "the program's own earlier file: still writable by its owner (not read-only)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.why);
        const std::string path = Path(c.name);
        if (c.plant != nullptr)
            c.plant(path);
        AutoBuff text;
        ASSERT_TRUE(text.Assign("secret", 6));
        ASSERT_TRUE(WriteWholeFile(path.c_str(), text));
        EXPECT_EQ(ReadAll(path), "secret");
        const DWORD attributes = GetFileAttributesA(path.c_str());
        EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
        ExpectOwnerOnly(path);
    }
}

}  // namespace
