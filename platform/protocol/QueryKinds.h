// The query kinds of the EXCHQUERY job and the fixed identifier the server
// requires with each (GUID attribute, 36 characters, no braces). Shared by
// the client and the server.
#pragma once

namespace protocol {

inline constexpr const char* kQueryActionRun = "runquery";
inline constexpr const char* kQueryActionRunEx = "runqueryex";
inline constexpr const char* kQueryActionRunPack = "runquerypack";
inline constexpr const char* kQueryActionRunZip = "runqueryzip";

inline constexpr const char* kQueryGuidRun = "3F2C8A61-5B0E-4D27-9C1A-7E4B2D9F0A11";
inline constexpr const char* kQueryGuidRunEx = "8D41E7B2-0C6F-4A93-B5E8-1F7A3C2D6B22";
inline constexpr const char* kQueryGuidRunPack = "C5A09F3E-7D12-4E6B-8A4C-9B3E5F1D7C33";
inline constexpr const char* kQueryGuidRunZip = "1E7B4C95-A2D8-4F31-9E6C-5D0A8B3F2E44";

// Kind numbers of RunQueryCach: 1 runquery, 2 runqueryex, 3 runquerypack,
// 4 runqueryzip; any other number is a runquery.
inline const char* queryAction(int kind) {
    switch (kind) {
    case 2:
        return kQueryActionRunEx;
    case 3:
        return kQueryActionRunPack;
    case 4:
        return kQueryActionRunZip;
    default:
        return kQueryActionRun;
    }
}

inline const char* queryGuid(int kind) {
    switch (kind) {
    case 2:
        return kQueryGuidRunEx;
    case 3:
        return kQueryGuidRunPack;
    case 4:
        return kQueryGuidRunZip;
    default:
        return kQueryGuidRun;
    }
}

} // namespace protocol
