// The agent's data folder holds the device secret: a folder the agent makes,
// and the configuration file in any folder, let only their creator, the
// system account and the administrators in, and take nothing from the folder
// they are made in.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "agent/link/private_files.hpp"

namespace orlo {
namespace {

namespace fs = std::filesystem;

std::wstring sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring s(text);
    LocalFree(text);
    return s;
}

std::wstring ownSid() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD n = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &n);
    CloseHandle(token);
    return sidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Who the access list lets in; empty when it is not protected from the
// parent's entries, holds anything but full-access allow entries with the
// inheritance flags `inherit`, or is unreadable.
constexpr BYTE toEverythingInside = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
std::set<std::wstring> allowedOnly(PSECURITY_DESCRIPTOR sd, BYTE inherit = toEverythingInside) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorControl(sd, &control, &revision) || (control & SE_DACL_PROTECTED) == 0) return {};
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || dacl == nullptr) return {};
    std::set<std::wstring> allowed;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE) return {};
        if (ace->AceFlags != inherit) return {};
        auto* allow = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allow->Mask != FILE_ALL_ACCESS) return {};
        allowed.insert(sidText(&allow->SidStart));
    }
    return allowed;
}

// Everyone an entry of the access list lets in, whether protected or not.
std::set<std::wstring> grantees(PSECURITY_DESCRIPTOR sd) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present) return {L"?"};
    if (dacl == nullptr) return {L"S-1-1-0"};  // no list: everyone
    std::set<std::wstring> in;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return {L"?"};
        if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE) in.insert(sidText(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
    }
    return in;
}

TEST(DataFolder, DescriptorLetsInOnlyTheCreatorTheSystemAndAdministrators_CheckedInMemorySinceWineKeepsNoFileAcls) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(privateFolderSddl(ownSid()).c_str(),
                                                                     SDDL_REVISION_1, &sd, nullptr));
    EXPECT_EQ(allowedOnly(sd), (std::set<std::wstring>{L"S-1-5-18", L"S-1-5-32-544", ownSid()}));
    LocalFree(sd);
}

TEST(DataFolder, MadeWithThatDescriptor) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const fs::path dir = fs::path(temp) / L"orlo-data-acl" / L"OrloRemote";
    fs::remove_all(dir.parent_path());
    ASSERT_TRUE(createPrivateDirectories(dir));
    ASSERT_TRUE(fs::is_directory(dir));
    if (underWine()) {
        fs::remove_all(dir.parent_path());
        GTEST_SKIP() << "Wine derives file access lists from Unix modes";
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                    nullptr, &sd),
              ERROR_SUCCESS);
    EXPECT_EQ(allowedOnly(sd), (std::set<std::wstring>{L"S-1-5-18", L"S-1-5-32-544", ownSid()}));
    LocalFree(sd);
    fs::remove_all(dir.parent_path());
}

TEST(DataFolder, FileDescriptorLetsInOnlyTheCreatorTheSystemAndAdministrators_CheckedInMemorySinceWineKeepsNoFileAcls) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(privateFileSddl(ownSid()).c_str(),
                                                                     SDDL_REVISION_1, &sd, nullptr));
    EXPECT_EQ(allowedOnly(sd, 0), (std::set<std::wstring>{L"S-1-5-18", L"S-1-5-32-544", ownSid()}));
    LocalFree(sd);
}

// The folder may exist before the agent makes it, letting every user read
// and passing that on (ProgramData does): the file keeps them out itself,
// when it is made and when it is replaced. Wine keeps no descriptor of its
// own for a file but derives one from the Unix mode it made of the one given,
// so the file's list is read back and may be shorter there.
TEST(DataFolder, DeviceFileKeepsOtherUsersOutOfAFolderOpenToAll_UnderWineAsItsUnixMode) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const fs::path dir = fs::path(temp) / L"orlo-data-open";
    fs::remove_all(dir);
    PSECURITY_DESCRIPTOR open = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)(A;OICI;FR;;;BU)",
                                                                     SDDL_REVISION_1, &open, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), open, FALSE};
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), &attributes));
    LocalFree(open);
    const fs::path file = dir / L"device.json";

    for (const char* content : {"{\"secret\": \"eins\"}", "{\"secret\": \"zwei\"}"}) {
        ASSERT_TRUE(writePrivateFile(file, content));
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        nullptr, nullptr, &sd),
                  ERROR_SUCCESS);
        const std::set<std::wstring> in = grantees(sd);
        const std::set<std::wstring> allowed{L"S-1-5-18", L"S-1-5-32-544", ownSid()};
        EXPECT_TRUE(in.contains(ownSid())) << content;
        EXPECT_TRUE(std::includes(allowed.begin(), allowed.end(), in.begin(), in.end())) << content;
        if (!underWine()) EXPECT_EQ(allowedOnly(sd, 0), allowed) << content;
        LocalFree(sd);
        EXPECT_EQ(*readWholeFile(file), content);
    }
    // Nothing but the file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace orlo
