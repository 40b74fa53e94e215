#include "shell/ListenError.h"

#include "common/CodePage.h"

namespace kestavel {

std::string ListenErrorText(const ListenError& e) {
    const std::string port = std::to_string(e.Port());
    switch (e.Why()) {
    case ListenError::Reason::PortInUse: return "端口 " + port + " 已被其他程序占用";
    case ListenError::Reason::NotPermitted: return "没有使用端口 " + port + " 的权限";
    case ListenError::Reason::InvalidPort: return "端口号 " + port + " 无效";
    case ListenError::Reason::Other: break;
    }
    // The system's words are in its code page.
    return "端口 " + port + " 无法打开（" + common::CodePage::System().ToUtf8(e.SystemMessage()) + "）";
}

} // namespace kestavel
