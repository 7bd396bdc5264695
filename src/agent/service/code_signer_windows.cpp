#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include "agent/service/code_signer.hpp"
#include "base/utf.hpp"

namespace orlo {

namespace {

// The subject of `cert` in X.500 form ("CN=…, O=…, C=…").
std::optional<std::string> subjectOf(PCCERT_CONTEXT cert) {
    const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    const DWORD n = CertNameToStrW(cert->dwCertEncodingType, &cert->pCertInfo->Subject, type, nullptr, 0);
    if (n <= 1) return std::nullopt;
    std::wstring name(n, L'\0');
    CertNameToStrW(cert->dwCertEncodingType, &cert->pCertInfo->Subject, type, name.data(), n);
    name.resize(n - 1);
    return fromWide(name.c_str(), name.size());
}

}  // namespace

std::optional<std::string> codeSigner(const std::filesystem::path& program) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = program.c_str();
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // The service may be offline: no revocation lists fetched.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    const LONG verdict = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::optional<std::string> signer;
    if (verdict == ERROR_SUCCESS) {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* first = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        if (first && first->csCertChain > 0 && first->pasCertChain && first->pasCertChain[0].pCert) {
            signer = subjectOf(first->pasCertChain[0].pCert);
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return signer;
}

}  // namespace orlo
