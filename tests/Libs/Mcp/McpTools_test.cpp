// The JSON-RPC steps and the five tools over devices of the test model, as
// tables; python3-jsonschema checks the input schemas and sample arguments.
#include <fstream>

#include "McpTestUtil.h"

namespace {

using namespace mcptest;

struct McpToolsTest : McpFixture {
  McpAuthorization rwAuth{}, roAuth{};
  void SetUp() override {
    McpFixture::SetUp();
    rwAuth.scope = 3;
    roAuth.scope = 1;
    Make(kDevA,
         R"j([{"name":"temp","type":11,"value":"DOUBLE(21.5)","unit":"C","description":"Room","mcp":true},)j"
         R"j({"name":"count","type":7,"value":"I32(4)","mcp":true},)j"
         R"j({"name":"on","type":9,"value":"BOOL(False)","mcp":true},)j"
         R"j({"name":"label","type":12,"value":"STRING(x)","mcp":true},)j"
         R"j({"name":"out","direction":1,"type":11,"value":"DOUBLE(1)","mcp":true},)j"
         R"j({"name":"kick","type":9,"pulse":"BOOL(True)","default":"BOOL(False)","mcp":true},)j"
         R"j({"name":"mac","type":16,"value":"MAC(01:02:03:04:05:06)","mcp":true},)j"
         R"j({"name":"hidden","type":11,"value":"DOUBLE(0)"}])j");
    Make(kDevB, R"j([{"name":"x","type":7,"value":"I32(1)","mcp":true}])j");
    AdoptAll();
  }
  // The JSON-RPC response as compact sorted text; "<none>" without one.
  std::string Rpc(const McpAuthorization& a, const std::string& request, int* rc = nullptr) {
    json_t* json = J(request);
    json_t* response = nullptr;
    int result = McpTools_Dispatch(&a, json, &response);
    if (rc) *rc = result;
    json_decref(json);
    std::string text = response ? Dump(response) : "<none>";
    json_decref(response);
    return text;
  }
  // One tool call: result code and the result object.
  json_t* Call(const char* tool, const std::string& arguments, int* rc = nullptr) {
    json_t* args = J(arguments);
    json_t* result = nullptr;
    int r = McpTools_Call(&rwAuth, tool, args, &result);
    if (rc) *rc = r;
    json_decref(args);
    return result;
  }
  static std::string Take(json_t* json) {
    std::string text = Dump(json);
    json_decref(json);
    return text;
  }
  static std::string TextOf(json_t* result) {
    return json_string_value(json_object_get(json_array_get(json_object_get(result, "content"), 0), "text"));
  }
};

TEST_F(McpToolsTest, JsonRpcSteps) {
  struct Row {
    std::string request;
    std::string response;  // compact sorted; a prefix when it ends with '*'
  } rows[] = {
      {"[1]", R"({"error":{"code":-32600,"message":"Invalid Request: not a JSON-RPC object"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\""},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":""})",
       R"({"error":{"code":-32600,"message":"Invalid Request: no method"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", "<none>"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"a","method":"notifications/initialized"})", "<none>"},
      {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
       R"({"id":2,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-03-26",)"
       R"("serverInfo":{"name":"Lab","version":"2.6.1"}}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
       R"({"id":2,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18",*)"},
      {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":[1]})",
       R"({"id":2,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18",*)"},
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"resources/list"})", "<none>"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{}})",
       R"({"error":{"code":-32602,"message":"Invalid params: no tool name"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"nope"}})",
       R"({"error":{"code":-32602,"message":"Invalid params: unknown tool \"nope\""},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"read_point","arguments":[]}})",
       R"({"error":{"code":-32602,"message":"Invalid params for \"read_point\""},"id":6,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"read_point","arguments":{"point":""}}})",
       R"({"error":{"code":-32602,"message":"Invalid params for \"read_point\""},"id":6,"jsonrpc":"2.0"})"},
  };
  for (const Row& r : rows) {
    std::string got = Rpc(rwAuth, r.request);
    if (!r.response.empty() && r.response.back() == '*')
      EXPECT_EQ(got.substr(0, r.response.size() - 1), r.response.substr(0, r.response.size() - 1)) << r.request;
    else
      EXPECT_EQ(got, r.response) << r.request;
  }
  int rc = 0;
  std::string got = Rpc(roAuth, R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})", &rc);
  json_t* list = J(got);
  EXPECT_EQ(json_array_size(json_object_get(json_object_get(list, "result"), "tools")), 3u);
  json_decref(list);
  EXPECT_EQ(Rpc(roAuth, R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"pulse_point"}})", &rc),
            "<none>");
  EXPECT_EQ(rc, -1);
  list = J(Rpc(rwAuth, R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})"));
  json_t* tools = json_object_get(json_object_get(list, "result"), "tools");
  ASSERT_EQ(json_array_size(tools), 5u);
  EXPECT_STREQ(json_string_value(json_object_get(json_array_get(tools, 0), "name")), "list_devices");
  EXPECT_EQ(Dump(json_object_get(json_array_get(tools, 3), "inputSchema")),
            Take(J(R"({"type":"object","properties":{"point":{"type":"string","description":"The point id from list_points, )"
            R"(\"<device>/<point>\", for example \"ventilation/TimerTime\"."},"value":{"anyOf":[{"type":"boolean"},)"
            R"({"type":"number"},{"type":"string"}],"description":"The value to write, in the point's own type as )"
            R"(list_points reports it."}},"required":["point","value"],"additionalProperties":false})")));
  EXPECT_EQ(Dump(json_object_get(json_array_get(tools, 0), "inputSchema")),
            R"({"additionalProperties":false,"properties":{},"type":"object"})");
  // Every schema passes the Draft 2020-12 check; sample arguments validate as the tools accept them.
  {
    std::ofstream("tools.json") << Dump(tools, JSON_COMPACT);
  }
  json_decref(list);
  const char* script =
      "import json, jsonschema, sys\n"
      "tools = {t['name']: t['inputSchema'] for t in json.load(open('tools.json'))}\n"
      "V = jsonschema.Draft202012Validator\n"
      "for s in tools.values(): V.check_schema(s)\n"
      "good = [('list_devices', {}), ('list_points', {'device': 'a'}), ('read_point', {'point': 'a/b'}),\n"
      "        ('write_point', {'point': 'a/b', 'value': 1.5}), ('write_point', {'point': 'a/b', 'value': True}),\n"
      "        ('write_point', {'point': 'a/b', 'value': 'on'}), ('pulse_point', {'point': 'a/b'})]\n"
      "bad = [('list_devices', {'x': 1}), ('list_points', {}), ('write_point', {'point': 'a/b'}),\n"
      "       ('write_point', {'point': 'a/b', 'value': [1]}), ('read_point', {'point': 3})]\n"
      "for n, a in good: V(tools[n]).validate(a)\n"
      "for n, a in bad: assert not V(tools[n]).is_valid(a), (n, a)\n"
      "print('ok')\n";
  ovextest::ProcessResult r = ovextest::RunProcess({"/usr/bin/python3", "-c", script}, true);
  EXPECT_EQ(r.out, "ok\n");
}

TEST_F(McpToolsTest, ListDevicesAndPoints) {
  json_t* result = Call("list_devices", "{}");
  EXPECT_EQ(TextOf(result), "dev-6f76  7 points\ndev-6f76#6f76  1 points\n");
  EXPECT_EQ(Dump(json_object_get(result, "structuredContent")),
            R"({"count":2,"devices":[{"device":"dev-6f76","points":7},{"device":"dev-6f76#6f76","points":1}]})");
  json_decref(result);
  result = Call("list_points", R"({"device":"dev-6f76"})");
  EXPECT_EQ(TextOf(result),
            "dev-6f76: 7 points\n"
            "temp  in  DOUBLE C  21.5000  Room\n"
            "count  in  I32  4\n"
            "on  in  BOOL  false\n"
            "label  in  STRING  x\n"
            "out  out  DOUBLE  1.0000\n"
            "kick  pulse  BOOL  false\n"
            "mac  in  MAC  010203040506\n");
  json_t* first = json_array_get(json_object_get(json_object_get(result, "structuredContent"), "points"), 0);
  EXPECT_EQ(Dump(first), R"({"description":"Room","direction":"in","point":"temp","pulse":false,"type":"DOUBLE",)"
                         R"("unit":"C","value":21.5})");
  EXPECT_EQ(json_object_get(json_object_get(result, "structuredContent"), "truncated"), nullptr);
  json_decref(result);
  result = Call("list_points", R"({"device":"nope"})");
  EXPECT_EQ(TextOf(result), "Unknown device \"nope\". Call list_devices for the devices that expose points.");
  EXPECT_TRUE(json_is_true(json_object_get(result, "isError")));
  json_decref(result);
  int rc = 0;
  EXPECT_EQ(Call("list_points", "{}", &rc), nullptr);
  EXPECT_EQ(rc, -3);
}

TEST_F(McpToolsTest, ReadWriteAndPulse) {
  struct Row {
    const char* tool;
    std::string arguments;
    std::string text;
    bool isError;
  } rows[] = {
      {"read_point", R"({"point":"dev-6f76/temp"})", "21.5000 C", false},
      {"read_point", R"({"point":"dev-6f76/hidden"})",
       "Unknown point \"dev-6f76/hidden\". Call list_points for the exposed points.", true},
      {"read_point", std::string("{\"point\":\"") + kDevB + ".x\"}", "1", false},
      {"write_point", R"({"point":"dev-6f76/count","value":3.7})", "\"dev-6f76/count\" takes an integer value (I32).",
       true},
      {"write_point", R"({"point":"dev-6f76/count","value":12})", "Wrote 12 to dev-6f76/count.", false},
      {"write_point", R"({"point":"dev-6f76/temp","value":3})", "Wrote 3.0000 C to dev-6f76/temp.", false},
      {"write_point", R"({"point":"dev-6f76/on","value":"yes"})", "\"dev-6f76/on\" takes a boolean value (BOOL).",
       true},
      {"write_point", R"({"point":"dev-6f76/on","value":true})", "Wrote true to dev-6f76/on.", false},
      {"write_point", R"({"point":"dev-6f76/label","value":"a)b"})",
       "A string value for \"dev-6f76/label\" cannot contain ')'.", true},
      {"write_point", std::string(R"({"point":"dev-6f76/label","value":")") + std::string(129, 's') + "\"}",
       "A string value for \"dev-6f76/label\" is at most 128 bytes.", true},
      {"write_point", R"({"point":"dev-6f76/label","value":"open"})", "Wrote open to dev-6f76/label.", false},
      {"write_point", R"({"point":"dev-6f76/out","value":1})",
       "\"dev-6f76/out\" is an output and cannot be written. Use read_point to read it.", true},
      {"write_point", R"({"point":"dev-6f76/kick","value":true})",
       "\"dev-6f76/kick\" is a pulse point and takes no value. Use pulse_point to trigger it.", true},
      {"write_point", R"({"point":"dev-6f76/mac","value":"x"})", "\"dev-6f76/mac\" holds a MAC, which MCP cannot write.",
       true},
      {"pulse_point", R"({"point":"dev-6f76/temp"})",
       "\"dev-6f76/temp\" is not a pulse point. Use write_point to set its value.", true},
      {"pulse_point", R"({"point":"dev-6f76/kick"})", "Pulsed dev-6f76/kick.", false},
  };
  for (const Row& r : rows) {
    int rc = 0;
    json_t* result = Call(r.tool, r.arguments, &rc);
    ASSERT_EQ(rc, 0) << r.arguments;
    EXPECT_EQ(TextOf(result), r.text) << r.arguments;
    EXPECT_EQ(json_is_true(json_object_get(result, "isError")), r.isError) << r.arguments;
    json_decref(result);
  }
  // The written value is requested: the owner adopts it and the next read shows it.
  AdoptAll();
  json_t* result = Call("read_point", R"({"point":"dev-6f76/count"})");
  EXPECT_EQ(TextOf(result), "12");
  EXPECT_EQ(Dump(json_object_get(result, "structuredContent")),
            R"({"description":"","device":"dev-6f76","direction":"in","id":"dev-6f76/count","point":"count",)"
            R"("pulse":false,"type":"I32","unit":"","value":12})");
  json_decref(result);
  result = Call("write_point", R"({"point":"dev-6f76/count","value":12})");
  EXPECT_TRUE(json_is_true(json_object_get(json_object_get(result, "structuredContent"), "unchanged")));
  EXPECT_EQ(json_integer_value(json_object_get(json_object_get(result, "structuredContent"), "written")), 12);
  json_decref(result);
  int rc = 0;
  EXPECT_EQ(Call("write_point", R"({"point":"dev-6f76/count","value":[1]})", &rc), nullptr);
  EXPECT_EQ(rc, -3);
}

TEST_F(McpToolsTest, ListPointsStopsAt128) {
  std::string points = "[";
  for (int i = 0; i < 130; i++) points += (i ? "," : "") + std::string("{\"name\":\"p") + std::to_string(i) +
                                          "\",\"type\":7,\"value\":\"I32(0)\",\"mcp\":true}";
  points += "]";
  VirtualDevice* device = Make("6f766578-0d00-4000-8000-0000000000cc", points);
  json_object_set_new(device->description, "name", json_string("big"));
  json_t* result = Call("list_points", R"({"device":"big"})");
  json_t* s = json_object_get(result, "structuredContent");
  EXPECT_EQ(json_integer_value(json_object_get(s, "count")), 128);
  EXPECT_EQ(json_array_size(json_object_get(s, "points")), 128u);
  EXPECT_TRUE(json_is_true(json_object_get(s, "truncated")));
  json_decref(result);
  EXPECT_EQ(McpTools_ExposedPoints(), 138);
}

// Through the service: a read token lists three tools and may not write.
TEST_F(McpToolsTest, ThroughTheService) {
  std::string reply;
  ASSERT_EQ(Ask(Envelope(ro.token, 4, McpFixture::Rpc("tools/list"), Home(4)), &reply), 0);
  json_t* json = J(reply);
  EXPECT_EQ(json_array_size(json_object_get(json_object_get(json_object_get(json, "rpc"), "result"), "tools")), 3u);
  json_decref(json);
  EXPECT_EQ(Ask(Envelope(ro.token, 4, McpFixture::Rpc("tools/call", R"({"name":"write_point","arguments":{}})")), &reply),
            -403);
  EXPECT_NE(reply.find("\"scope\""), std::string::npos);
  EXPECT_EQ(Ask(Envelope(rw.token, 4, R"({"jsonrpc":"2.0","method":"tools/list"})"), &reply), 0);
  EXPECT_EQ(reply, "{}");
}

}  // namespace
