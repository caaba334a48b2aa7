// The core end to end through the local cloud: the core starts in this process
// with its router set to an ovex-cloud on loopback, an owner record pins the
// owner's key, and ovex-owner (started by pid) negotiates an encrypted session
// with the device and sends the core session's methods through it, each
// request signed with its key.
#include <string>

#include "CoreOnCloud.h"
#include "JSON/JSON.h"

namespace {

enum class Who { Owner, Stranger, Unknown };

class CoreCloud : public CoreOnCloud {
 protected:
  CoreCloud() : CoreOnCloud(0x66) {}
  // One ovex-owner request as the owner, as a stranger whose certificate the
  // device holds, or as one it cannot check; its exit status, with its output in *out.
  int Owner(const std::string& request, Who who, std::string* out) {
    return Request(request, who == Who::Owner ? 1 : who == Who::Stranger ? 61 : 62, who == Who::Owner ? 0 : 2,
                   "NONE()", out);
  }
};

TEST_F(CoreCloud, CoreMethodsThroughTheLocalCloud) {
  const std::string grant = "6f766578-0a00-4000-8000-000000000002#LR!!!;";
  struct Row {
    std::string request;
    Who who;
    int status;          // of ovex-owner: 0 code 0, 3 another code, 1 no session
    std::string expect;  // a part of its output
  } rows[] = {
      {R"({"method": "Discover"})", Who::Owner, 0, R"("state":"verified")"},
      {R"({"method": "Discover"})", Who::Owner, 0, R"("mail":"owner@example.org")"},
      {R"({"method": "Hardware"})", Who::Owner, 0, R"("version":132609)"},
      {R"({"method": "Read"})", Who::Owner, 0, R"("name":"TZQ05")"},
      {R"({"method": "Write", "name": "Lab"})", Who::Owner, 0, R"("name":"Lab")"},
      {R"({"method": "Read"})", Who::Owner, 0, R"("name":"Lab")"},
      {R"({"method": "GetRights", "group": "devices"})", Who::Owner, 0, R"("result":0,"rights":"","object":"grp")"},
      {R"({"method": "SetRights", "group": "devices", "rights": ")" + grant + R"("})", Who::Owner, 0,
       R"("result":0,"rights":")" + grant},
      {R"({"method": "GetRights", "group": "devices"})", Who::Owner, 0, R"("result":0,"rights":")" + grant},
      {R"({"method": "Bogus"})", Who::Owner, 3, R"("data":"Unknown method")"},
      // A signer the device knows who is no owner.
      {R"({"method": "Read"})", Who::Stranger, 3, R"({"code":-403})"},
      {R"({"method": "Write", "name": "Other"})", Who::Stranger, 3, R"({"code":-403})"},
      {R"({"method": "GetRights"})", Who::Stranger, 3, R"({"code":-403})"},
      {R"({"method": "SetRights", "group": "devices", "rights": ""})", Who::Stranger, 3, R"({"code":-403})"},
      {R"({"method": "Discover"})", Who::Stranger, 0, R"("mail":"")"},
      // A signed "Encrypt" from a key the device cannot check is declined.
      {R"({"method": "Read"})", Who::Unknown, 1, "declined"},
  };
  for (const Row& r : rows) {
    std::string out;
    EXPECT_EQ(Owner(r.request, r.who, &out), r.status) << r.request << "\n" << out;
    EXPECT_NE(out.find(r.expect), std::string::npos) << r.request << "\n" << out;
  }
  // The stranger's write and grant changed nothing.
  EXPECT_STREQ(JSON_getString(g_OvexCore.config, "name", "", nullptr), "Lab");
  std::string out;
  ASSERT_EQ(Owner(R"({"method": "GetRights", "group": "devices"})", Who::Owner, &out), 0) << out;
  EXPECT_NE(out.find(R"("rights":")" + grant), std::string::npos) << out;
}

}  // namespace
