// The agent's data folder holds the device secret: a folder the agent makes
// lets only its creator, the system account and the administrators in, and
// takes nothing from the folder it is made in.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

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
// parent's entries, not made of inherited allow entries only, or unreadable.
std::set<std::wstring> allowedOnly(PSECURITY_DESCRIPTOR sd) {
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
        if ((ace->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) != (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) {
            return {};
        }
        auto* allow = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allow->Mask != FILE_ALL_ACCESS) return {};
        allowed.insert(sidText(&allow->SidStart));
    }
    return allowed;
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

}  // namespace
}  // namespace orlo
