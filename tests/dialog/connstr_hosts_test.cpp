// The connection-string editor keeps a PostgreSQL string that names several
// servers (Host=h1,h2;Port=p1,p2) as it is, in its fields or, with libpq keys
// the form has no field for, as raw text.
#include <gtest/gtest.h>

#include <string>

#include "config/dialog/connstr.h"
#include "db/db.h"

namespace mmszolt::config::dialog {
namespace {

TEST(ConnStrEditorHosts, KeepsSeveralHostsInTheFields) {
  const std::string text =
      "Provider=PostgreSQL;Host=db1.local,db2.local;Port=5432,5433;Database=gw;User ID=zolt;Password=w";
  const TConnStrEditor editor(text);
  ASSERT_FALSE(editor.Raw);
  EXPECT_EQ(editor.Host, "db1.local,db2.local");
  EXPECT_EQ(editor.Port, "5432,5433");
  EXPECT_EQ(editor.Build(), text);
}

TEST(ConnStrEditorHosts, KeepsLibpqKeysAsRawText) {
  for (const std::string text : {
           "Provider=PostgreSQL;Host=a,b;Port=1,2;Database=gw;target_session_attrs=any",
           "Provider=PostgreSQL;Host=a;Port=1;Database=gw;tcp_user_timeout=5000;keepalives_idle=3",
       }) {
    const TConnStrEditor editor(text);
    EXPECT_TRUE(editor.Raw) << text;
    EXPECT_EQ(editor.Build(), text);
  }
}

TEST(ConnStrEditorHosts, BuildsAListTheLayerReadsBack) {
  TConnStrEditor editor("");
  editor.Provider = TProvider::PostgreSQL;
  editor.Host = "10.0.0.1,10.0.0.2";
  editor.Port = "5432,5432";
  editor.Database = "gw";
  const db::ConnectionString parsed(editor.Build());
  EXPECT_EQ(parsed.Get("Host"), "10.0.0.1,10.0.0.2");
  EXPECT_EQ(parsed.Get("Port"), "5432,5432");
}

}  // namespace
}  // namespace mmszolt::config::dialog
