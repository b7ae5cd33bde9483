// What the program tells aria2 and how it reads aria2's answers: the JSON
// reader on well-formed and hostile texts, the input file of a batch, the
// RPC address, and the answers to a request that adds pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/Aria2.h"
#include "model/Json.h"

namespace bv {
namespace {

TEST(Json, ReadsWellFormedTextsAndRefusesTheRest) {
  const std::optional<JsonValue> v =
      ParseJson(R"( {"a": [1, -2.5e1, true, null, "x\u00e9\ud83d\ude00\n\"\\/"], "a": 2} )");
  ASSERT_TRUE(v);
  const JsonValue* a = v->Member("a");
  ASSERT_TRUE(a && a->Is(JsonValue::Type::kArray));  // the first of two members so named
  ASSERT_EQ(a->items.size(), 5u);
  EXPECT_EQ(a->items[1].number, -25);
  EXPECT_TRUE(a->items[2].boolean);
  EXPECT_TRUE(a->items[3].Is(JsonValue::Type::kNull));
  EXPECT_EQ(a->items[4].text, "x\xC3\xA9\xF0\x9F\x98\x80\n\"\\/");

  const std::string deep(kMaxJsonDepth + 1, '[');
  for (const std::string& bad :
       {std::string(""), std::string("{"), std::string("[1,]"), std::string("{\"a\" 1}"),
        std::string("01x"), std::string("\"\\ud800\""), std::string("\"\\udc00\""),
        std::string("\"a\tb\""), std::string("\"\\x\""), std::string("tru"), std::string("[] []"),
        std::string("1."), deep + std::string(kMaxJsonDepth + 1, ']')}) {
    EXPECT_FALSE(ParseJson(bad)) << bad;
  }
  const std::string fits = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(ParseJson(fits));
}

TEST(Json, StringsComeBackAsWritten) {
  for (const std::string& text :
       {std::string("plain"), std::string("quote \" backslash \\ slash /"),
        std::string("line\r\nbreak\ttab\x01\x7F"), std::string("中文 €")}) {
    const std::optional<JsonValue> back = ParseJson(JsonString(text));
    ASSERT_TRUE(back) << JsonString(text);
    EXPECT_EQ(back->text, text);
  }
  EXPECT_EQ(JsonString("a\"\n"), "\"a\\\"\\u000a\"");
}

DownloadBatch Batch() {
  DownloadBatch batch;
  batch.folder = u"/save/店/衣服/";
  // The first picture's alternative is itself: one address, not the same twice.
  batch.urls = {u"http://img.alicdn.com/1.jpg\r\nhttp://img.alicdn.com/1.jpg",
                u"http://a.example/2.jpg\r\nhttp://b.example/2.jpg"};
  batch.fileNames = {u"主图_1.jpg", u"/other/place/x.jpg"};
  batch.headerTexts = {u"", u"X-One: 1\r\nX-Two: 2"};
  return batch;
}

TEST(Aria2Input, EveryPictureWithItsFolderNameAddressesAgentAndReferrer) {
  const std::vector<Aria2Entry> entries =
      Aria2Entries(Batch(), u"http://item.taobao.com/item.htm?id=1", u"/save/", "");
  const Result<std::string> text = Aria2InputText(entries);
  ASSERT_TRUE(text) << text.reason;
  EXPECT_EQ(*text,
            "http://img.alicdn.com/1.jpg\n"
            " dir=/save/店/衣服\n"
            " out=主图_1.jpg\n"
            " user-agent=" +
                std::string(kDefaultAgent) +
                "\n"
                " referer=http://item.taobao.com/item.htm?id=1\n"
                " split=1\n"
                " allow-overwrite=false\n"
                " auto-file-renaming=true\n"
                "http://a.example/2.jpg\thttp://b.example/2.jpg\n"
                " dir=/other/place\n"
                " out=x.jpg\n"
                " user-agent=" +
                std::string(kDefaultAgent) +
                "\n"
                " referer=http://item.taobao.com/item.htm?id=1\n"
                " header=X-One: 1\n"
                " header=X-Two: 2\n"
                " split=1\n"
                " allow-overwrite=false\n"
                " auto-file-renaming=true\n");

  // Another machine's view of the save folder: only folders below it move.
  const std::vector<Aria2Entry> far = Aria2Entries(Batch(), u"", u"/save/", "/mnt/nas/pictures");
  EXPECT_EQ(far[0].dir, "/mnt/nas/pictures/店/衣服");
  EXPECT_EQ(far[0].referer, "");
  EXPECT_EQ(far[0].userAgent, kDefaultAgent);
  EXPECT_EQ(far[1].dir, "/other/place");
  ASSERT_TRUE(Aria2InputText(far));
  EXPECT_EQ(Aria2InputText(far)->find("referer="), std::string::npos);
}

TEST(Aria2Input, ValuesThatWouldBreakTheFileAreRefused) {
  struct Case {
    const char* what;
    void (*change)(DownloadBatch&);
  };
  const Case cases[] = {
      {"line break in a folder", [](DownloadBatch& b) { b.folder = u"/save/a\n dir=/etc/"; }},
      {"carriage return in a name", [](DownloadBatch& b) { b.fileNames[0] = u"a\r.jpg"; }},
  };
  for (const Case& c : cases) {
    DownloadBatch batch = Batch();
    c.change(batch);
    const Result<std::string> text = Aria2InputText(Aria2Entries(batch, u"", u"/save/", ""));
    EXPECT_FALSE(text) << c.what;
    EXPECT_FALSE(text.reason.empty()) << c.what;
  }
}

// A TAB or line break in a picture's address or the item's link is
// percent-encoded, as a download here sends it, so the item's list is
// written and the entries hold no character that would break it.
TEST(Aria2Input, AddressesAndLinksAreEncodedAsADownloadSendsThem) {
  DownloadBatch batch = Batch();
  batch.urls[0] = u"http://img.alicdn.com/a\nb.jpg\r\nhttp://img.alicdn.com/a\tb c.jpg";
  batch.urls[1] = u"http://a.example/图\t2.jpg";
  const std::vector<Aria2Entry> entries =
      Aria2Entries(batch, u"http://item.taobao.com/item.htm?id=1\n\tx", u"/save/", "");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].uris, (std::vector<std::string>{"http://img.alicdn.com/a%0Ab.jpg",
                                                       "http://img.alicdn.com/a%09b%20c.jpg"}));
  EXPECT_EQ(entries[1].uris, std::vector<std::string>{"http://a.example/%E5%9B%BE%092.jpg"});
  EXPECT_EQ(entries[0].referer, "http://item.taobao.com/item.htm?id=1%0A%09x");
  const Result<std::string> text = Aria2InputText(entries);
  ASSERT_TRUE(text) << text.reason;
  EXPECT_NE(text->find("http://img.alicdn.com/a%0Ab.jpg\thttp://img.alicdn.com/a%09b%20c.jpg\n"),
            std::string::npos)
      << *text;
}

TEST(Aria2Rpc, EndpointFromWhatTheUserTyped) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:6800/jsonrpc", "http://127.0.0.1:6800/jsonrpc"},
      {"http://nas:6800", "http://nas:6800/jsonrpc"},
      {"http://nas:6800/", "http://nas:6800/jsonrpc"},
      {"ws://nas:6800/jsonrpc", "http://nas:6800/jsonrpc"},
      {"WSS://nas/rpc", "https://nas/rpc"},
      {"https://nas/aria2/jsonrpc?x=1", "https://nas/aria2/jsonrpc?x=1"},
  };
  for (const auto& [typed, endpoint] : cases) EXPECT_EQ(Aria2Endpoint(typed), endpoint) << typed;
}

TEST(Aria2Rpc, AnswersToAddingPictures) {
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> gids;
    const char* error;  // a part of the error; "" for none
  };
  const Case cases[] = {
      {"all taken", R"({"id":"b","jsonrpc":"2.0","result":[["a1"],["a2"]]})", {"a1", "a2"}, ""},
      {"one refused",
       R"({"result":[["a1"],{"code":1,"message":"No URI to download."}]})",
       {"a1", ""},
       "aria2拒绝了图片：No URI to download."},
      {"the secret refused",
       R"({"error":{"code":1,"message":"Unauthorized"}})",
       {"", ""},
       "aria2拒绝了请求：Unauthorized"},
      {"a result short", R"({"result":[["a1"]]})", {"", ""}, "aria2的回应与图片数目不符"},
      {"an empty id", R"({"result":[[""],["a2"]]})", {"", "a2"}, "回应中没有下载编号"},
      {"not json", "<html>404</html>", {"", ""}, "回应不是aria2的（HTTP状态 404）"},
      {"nested past the limit", std::string(100000, '['), {"", ""}, "回应不是aria2的"},
  };
  for (const Case& c : cases) {
    const Aria2Answer answer = ReadAddAnswer(c.body, 404, 2);
    EXPECT_EQ(answer.gids, c.gids) << c.what;
    EXPECT_NE(answer.error.find(c.error), std::string::npos) << c.what << ": " << answer.error;
    EXPECT_EQ(answer.error.empty(), std::string(c.error).empty()) << c.what;
  }
}

}  // namespace
}  // namespace bv
