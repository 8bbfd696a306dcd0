#include "plugin/version.h"

#include <algorithm>
#include <exception>

#include "db/db.h"
#include "mmszolt/format.h"
#include "plugin/module.h"
#include "ui/ui.h"

namespace mmszolt::plugin {

bool PublishedDateFits(std::string_view publishedDate) {
  const std::string_view required = RequiredPackageDate;
  const auto byteLess = [](char a, char b) { return static_cast<unsigned char>(a) < static_cast<unsigned char>(b); };
  return !std::lexicographical_compare(publishedDate.begin(), publishedDate.end(), required.begin(), required.end(),
                                       byteLess);
}

bool CheckPackageVersion(std::uint32_t ownerWindow, THostContext& host) {
  OwnerWindow = ownerWindow;
  bool result = false;
  try {
    // On the host's own connection; a statement would open a closed
    // connection by itself, but the host's connection is the host's to open,
    // so a closed one is an error here.
    THostConnection& conn = *host.dmCall->conn;
    if (!conn.Connected()) throw db::Error("the service database connection is closed");
    std::string value;
    if (!conn.CallForTextOutput("pkg_sms_send.GetPublishedDate", "p_publishedDate", 50, value)) {
      throw db::Error("p_publishedDate is NULL: no published date to compare");
    }
    if (PublishedDateFits(value)) {
      result = true;
    } else {
      host.LogSink->LogError(Format("SPMMSZOLT.dll(%s)要求pkg_sms_send的版本为%s当前pkg_sms_send的版本为%s,不能运行!",
                                    PluginVersion, RequiredPackageDate, value.c_str()));
    }
  } catch (const std::exception& e) {
    const std::string text = Format("获取pkg_sms_send包的版本信息出错：%s", e.what());
    ui::MessageBox(OwnerWindow, text, "提示", ui::TMsgButtons::Ok, ui::TMsgIcon::None);
    host.LogSink->LogError(text);
  }
  return result;
}

}  // namespace mmszolt::plugin
