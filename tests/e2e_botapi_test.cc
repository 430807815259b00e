// End-to-end tests of what the watcher does with each kind of answer the
// Bot API gives: a chat that moved, a chat closed to the bot, the Bot API
// down or cut off, the message options on the wire, and the setup check.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "flat.h"
#include "sent.h"
#include "support/process.h"
#include "support/server.h"
#include "support/watcher.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Which chat each message went to, and the flat it announced ("" for
// another message).
struct Posted {
  std::string chat;
  // An id of -1 stands for a text without "/properties/" in it, so a message that announces no
  // flat still takes its place in the list and fails the comparison.
  int64_t id;
  // EXPECT_EQ on whole vectors of Posted needs this member-wise equality.
  bool operator==(const Posted&) const = default;
};

// Keeps the order of arrival and leaves out no request, refused ones included, so a test can tell
// a flat sent again from a flat sent once.
std::vector<Posted> postedOf(const std::vector<Request>& got) {
  std::vector<Posted> out;
  for (const Request& r : got) {
    std::map<std::string, std::string> f = formOf(r.body);
    // The address comes last in a message, so the last match is the one that counts even if the
    // price were to hold the same words.
    size_t at = f["text"].rfind("/properties/");
    // "/properties/" is 12 characters long, so the number starts at at + 12: a text ending in
    // "/properties/31" gives 31.
    out.push_back(
        {f["chat_id"], at == std::string::npos ? -1 : std::stoll(f["text"].substr(at + 12))});
  }
  return out;
}

// Both ends are included: listing(1, 3) gives flats 1, 2 and 3 at "£1", "£2" and "£3", and a last
// below first gives an empty list.
std::vector<std::pair<int64_t, std::string>> listing(int64_t first, int64_t last) {
  std::vector<std::pair<int64_t, std::string>> l;
  for (int64_t id = first; id <= last; ++id) l.emplace_back(id, "£" + std::to_string(id));
  return l;
}

// The state expected once the flats of listing(first, last) are recorded. It goes through the
// program's own encodeSent, so the tests compare content and order without spelling out the
// format; the prices must follow the same pattern as in listing.
std::string sentFile(int64_t first, int64_t last) {
  std::vector<flat> l;
  for (int64_t id = first; id <= last; ++id) l.push_back({id, "£" + std::to_string(id)});
  return encodeSent(l);
}

// The smallest acceptance the tests need: ok is true and the result is an empty object.
Reply ok() { return Reply{200, {}, R"({"ok":true,"result":{}})"}; }

// Both texts go into the JSON as they are, without escaping: description must hold no quote or
// backslash, and parameters must itself be a JSON object. refusal(401, "Unauthorized") has the
// body {"ok":false,"error_code":401,"description":"Unauthorized"}.
Reply refusal(int status, const std::string& description, const std::string& parameters = "") {
  std::string body = R"({"ok":false,"error_code":)" + std::to_string(status) +
                     R"(,"description":")" + description + "\"";
  // Without parameters the member is left out altogether, not sent empty.
  if (!parameters.empty()) body += R"(,"parameters":)" + parameters;
  return Reply{status, {}, body + "}"};
}

// The end of the log line that closes a cycle's sending early; the cause stands before it.
const std::string kEnds = "; the messages left are offered again next cycle";

TEST_F(Telegram, MovedChatIsFollowedForTheRestOfTheProcess) {
  Pages pages;
  pages.set("/a", page(listing(1, 3)));
  // Only the first request meets the refusal. Its migrate_to_chat_id is where the watcher learns
  // the new chat from; the description alone does not name it.
  answer({refusal(400, "Bad Request: group chat was upgraded to a supergroup chat",
                  R"({"migrate_to_chat_id":-1001557912345})"),
          ok()});
  Outcome o = send({pages.url("/a")}, "-123456");
  EXPECT_EQ(o.status, 0) << o.err;
  // The notice comes before the line for flat 1, since that flat counts as sent only once the new
  // chat has taken it.
  EXPECT_EQ(messages(o.err),
            (std::vector<std::string>{"Chat -123456 was upgraded to a supergroup; messages go to "
                                      "-1001557912345 now: set the chat id to it",
                                      line(1, "£1"), line(2, "£2"), line(3, "£3")}));
  // Four requests for three flats: flat 1 goes to the old chat, is refused and goes again to the
  // new one, and flats 2 and 3 go straight to the new chat.
  EXPECT_EQ(
      postedOf(received()),
      (std::vector<Posted>{
          {"-123456", 1}, {"-1001557912345", 1}, {"-1001557912345", 2}, {"-1001557912345", 3}}));
  // Flat 1 was requested twice but is recorded once.
  EXPECT_EQ(readFile(state()), sentFile(1, 3));
}

// A refusal that a person must mend: one request and one more line per
// cycle whatever the number of new flats; the flats go next cycle.
TEST_F(Telegram, ClosedChatIsSaidOncePerCycle) {
  // logged is the error as the Bot API worded it; cause is the watcher's reading of it, which the
  // test sets between "Sending ends for this cycle: " and kEnds.
  struct Case {
    const char* name;
    Reply reply;
    std::string logged, cause;
  } cases[] = {
      {"kicked", refusal(403, "Forbidden: bot was kicked from the group chat"),
       "Error code: 403, description: Forbidden: bot was kicked from the group chat",
       "the bot was removed from the chat or blocked (Telegram: Forbidden: bot was kicked from "
       "the group chat)"},
      {"blocked", refusal(403, "Forbidden: bot was blocked by the user"),
       "Error code: 403, description: Forbidden: bot was blocked by the user",
       "the bot was removed from the chat or blocked (Telegram: Forbidden: bot was blocked by "
       "the user)"},
      {"token revoked", refusal(401, "Unauthorized"), "Error code: 401, description: Unauthorized",
       "the token was refused (Telegram: Unauthorized)"},
      {"token unknown", refusal(404, "Not Found"), "Error code: 404, description: Not Found",
       "the token was refused (Telegram: Not Found)"},
      {"wrong chat", refusal(400, "Bad Request: chat not found"),
       "Error code: 400, description: Bad Request: chat not found",
       "the chat id is wrong (Telegram: Bad Request: chat not found)"},
      {"wrong topic", refusal(400, "Bad Request: message thread not found"),
       "Error code: 400, description: Bad Request: message thread not found",
       "the thread id is wrong (Telegram: Bad Request: message thread not found)"},
      {"muted", refusal(400, "Bad Request: not enough rights to send text messages to the chat"),
       "Error code: 400, description: Bad Request: not enough rights to send text messages to the "
       "chat",
       "the bot may not post in the chat (Telegram: Bad Request: not enough rights to send text "
       "messages to the chat)"},
  };
  // Two pages with 30 flats between them, to show that a refusal on the first page stops the
  // second as well.
  Pages pages;
  pages.set("/a", page(listing(1, 20)));
  pages.set("/b", page(listing(21, 30)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a state file the 30 flats are new again, so no case depends on what the case before
    // it recorded.
    std::remove(state().c_str());
    // received() keeps growing through the test, so each case counts from where the last one
    // ended.
    size_t before = received().size();
    answer({c.reply});
    Outcome o = send({pages.url("/a"), pages.url("/b")});
    EXPECT_EQ(o.status, 0) << o.err;
    // The comparison is exact: a line for any flat, or a second error, would fail it.
    EXPECT_EQ(messages(o.err), (std::vector<std::string>{
                                   c.logged, "Sending ends for this cycle: " + c.cause + kEnds}));
    // Flat 1 is refused and the other 29 are not tried.
    EXPECT_EQ(received().size() - before, 1u);
    // The state file exists but holds an empty list: a refused flat must not be recorded, or the
    // next cycle would skip it.
    EXPECT_EQ(readFile(state()), "[]");

    // Mended: the next cycle offers every flat again.
    answer({});
    o = send({pages.url("/a"), pages.url("/b")});
    EXPECT_EQ(o.status, 0) << o.err;
    // 31 is the one refused request plus one for each of the 30 flats.
    EXPECT_EQ(received().size() - before, 31u);
    EXPECT_EQ(readFile(state()), sentFile(1, 30));
  }
}

// The Bot API out of reach ends the cycle's sending; a request of which no
// byte left is made again after 1 s and 2 s, one that may have arrived is
// not, and the log says so.
TEST_F(Telegram, BotAPIDownEndsTheSendingForTheCycle) {
  Reply cutOff{200, {}, ""};
  // The server takes the request and then drops the connection, so the sender cannot know whether
  // the message was posted.
  cutOff.fault = Fault::dropConnection;
  // The cases with a body that is not JSON show that the status alone does not decide: a 403 with
  // "Access denied" counts as an outage, not as a chat closed to the bot.
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> logged;
  } cases[] = {
      {"a server error",
       refusal(500, "Internal Server Error: restart"),
       {"Error code: 500, description: Internal Server Error: restart",
        "Sending ends for this cycle: the Bot API is unavailable" + kEnds}},
      {"a proxy's error page",
       Reply{502, {}, "<html><body>Bad Gateway</body></html>"},
       {"invalid character '<' looking for beginning of value at offset 0",
        "Sending ends for this cycle: the Bot API is unavailable" + kEnds}},
      {"a refusal that is not the Bot API's",
       Reply{403, {}, "Access denied"},
       {"invalid character 'A' looking for beginning of value at offset 0",
        "Sending ends for this cycle: the Bot API is unavailable" + kEnds}},
      {"taken, then cut off",
       cutOff,
       {"Post \"https://api.telegram.org/bot<token>/sendMessage\": empty reply from server",
        "The message may have been delivered; it is offered again next cycle",
        "Sending ends for this cycle: the Bot API is unavailable" + kEnds}},
  };
  Pages pages;
  pages.set("/a", page(listing(1, 3)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(state().c_str());
    size_t before = received().size();
    answer({c.reply});
    Outcome o = send({pages.url("/a")});
    EXPECT_EQ(o.status, 0) << o.err;
    // Only the request that was cut off brings the line about a possible delivery; an answer of
    // any kind in the other cases leaves no such doubt.
    EXPECT_EQ(messages(o.err), c.logged);
    std::vector<Request> got = received();
    // One request means no repeat within the cycle, which after a cut-off could post the flat
    // twice.
    ASSERT_EQ(got.size() - before, 1u);
    // Looks only at this case's requests: flat 1 was tried, flats 2 and 3 were not.
    EXPECT_EQ(postedOf({got.begin() + static_cast<std::ptrdiff_t>(before), got.end()}),
              (std::vector<Posted>{{"-42", 1}}));
    EXPECT_EQ(readFile(state()), "[]");
  }
}

TEST_F(Telegram, RequestThatNeverLeftIsMadeAgain) {
  Pages pages;
  pages.set("/a", page(listing(1, 2)));
  // Nothing listens there: no byte of any request leaves.
  std::string nowhere;
  {
    // The server lives just long enough to be given a port. Once the block ends the port is
    // closed, and connecting to it fails before anything is sent.
    Server gone([](const Request&) { return Reply{}; });
    nowhere = "http://" + gone.hostPort();
  }
  // A steady clock, so that a change of the system time cannot spoil the measured wait.
  auto started = std::chrono::steady_clock::now();
  Outcome o = send({pages.url("/a")}, "-42", nowhere);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<std::string> logged = messages(o.err);
  // Three attempts give three errors, at 0, 2 and 4, each followed by what happens next, at 1, 3
  // and 5. The assertion stops the test before a shorter log is indexed past its end.
  ASSERT_EQ(logged.size(), 6u) << o.err;
  EXPECT_EQ(logged[1], "The message did not leave; sending it again in 1 s");
  EXPECT_EQ(logged[3], "The message did not leave; sending it again in 2 s");
  EXPECT_EQ(logged[5], "Sending ends for this cycle: the Bot API is unavailable" + kEnds);
  for (size_t i : {0u, 2u, 4u}) EXPECT_TRUE(logged[i].starts_with("Post \"")) << logged[i];
  // The waits of 1 s and 2 s add up to 3 s. There is no upper bound, since a busy machine may take
  // longer.
  EXPECT_GE(took, 3s);
  EXPECT_EQ(readFile(state()), "[]");
}

TEST_F(Telegram, MessageOptionsGoOnTheWire) {
  Pages pages;
  pages.set("/a", page(listing(1, 1)));
  // fields is the whole form, not a part of it: an option that is off must be absent. In the last
  // case -silent=false beats the environment's "t", and disable_notification is not sent at all.
  struct Case {
    const char* name;
    std::vector<std::string> args, env;
    std::map<std::string, std::string> fields;
  } cases[] = {
      {"none", {}, {}, {{"chat_id", "-42"}, {"text", "£1\nhttps://listings.example/properties/1"}}},
      {"from the environment",
       {},
       {"VANDREL_TELEGRAM_THREAD_ID=7", "VANDREL_TELEGRAM_SILENT=1",
        "VANDREL_TELEGRAM_NO_PREVIEW=true"},
       {{"chat_id", "-42"},
        {"text", "£1\nhttps://listings.example/properties/1"},
        {"message_thread_id", "7"},
        {"disable_notification", "true"},
        {"link_preview_options", R"({"is_disabled":true})"}}},
      {"options win over the environment",
       {"-thread-id", "9", "-silent=false", "-no-preview"},
       {"VANDREL_TELEGRAM_THREAD_ID=7", "VANDREL_TELEGRAM_SILENT=t"},
       {{"chat_id", "-42"},
        {"text", "£1\nhttps://listings.example/properties/1"},
        {"message_thread_id", "9"},
        {"link_preview_options", R"({"is_disabled":true})"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Flat 1 has to be new in each case, or no message would go out to look at.
    std::remove(state().c_str());
    size_t before = received().size();
    std::vector<std::string> args = {"-once", "-chat-id", "-42", "-state", state()};
    // The options go in before the page address, which stays the last argument.
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(pages.url("/a"));
    std::vector<std::string> env = sendEnv();
    env.insert(env.end(), c.env.begin(), c.env.end());
    Outcome o = run(args, env);
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<Request> got = received();
    ASSERT_EQ(got.size() - before, 1u);
    EXPECT_EQ(formOf(got.back().body), c.fields);
  }

  // An environment value that does not read is a usage error.
  Outcome o = run({"-once", "-dry-run", pages.url("/a")}, {"VANDREL_TELEGRAM_SILENT=yes"});
  // A usage error exits with 2, where a failed setup check exits with 1.
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(o.err.starts_with(
      "invalid boolean value \"yes\" for VANDREL_TELEGRAM_SILENT: parse error\nusage: "))
      << o.err;
}

// The answer to getMe; its username is the name the check reports as @flat_bot.
const std::string kBot = R"({"ok":true,"result":{"id":7,"is_bot":true,"username":"flat_bot"}})";

// The setup check, one line per finding, changes neither file.
TEST_F(Telegram, SetupCheck) {
  Pages pages;
  pages.set("/a", page(listing(1, 3)));
  pages.set("/empty", "<!DOCTYPE html><title>Results</title><p>No results");
  // The state knows flat 1 while the page lists three. Flats 2 and 3 are thus new, and the check
  // must neither announce nor record them.
  const std::string stateText = sentFile(1, 1);
  // PAGE and STATE in the logged lines stand for the server's base address and the state file's
  // path, known only at run time. requests is 2 for getMe and the test message, or 1 when the
  // token is refused and no message is tried.
  struct Case {
    const char* name;
    std::vector<Reply> answers;
    std::vector<std::string> pages;
    int status;
    std::vector<std::string> logged;
    size_t requests;
  } cases[] = {
      {"all good",
       {Reply{200, {}, kBot}, ok()},
       {"/a"},
       0,
       {"Token: accepted, the bot is @flat_bot", "Chat -42: a test message went through",
        "Page PAGE/a: lists 3 flats", "State file STATE: readable, 1 flats recorded, and writable",
        "Setup check: all 4 checks passed"},
       2},
      {"a wrong token",
       {refusal(401, "Unauthorized")},
       {"/a"},
       1,
       {"Token: Error code: 401, description: Unauthorized; the token was refused (Telegram: "
        "Unauthorized)",
        "Chat -42: not tried without a working token", "Page PAGE/a: lists 3 flats",
        "State file STATE: readable, 1 flats recorded, and writable",
        "Setup check: 2 of 4 checks failed"},
       1},
      {"a closed chat",
       {Reply{200, {}, kBot}, refusal(403, "Forbidden: bot is not a member of the channel chat")},
       {"/a"},
       1,
       {"Token: accepted, the bot is @flat_bot",
        "Chat -42: Error code: 403, description: Forbidden: bot is not a member of the channel "
        "chat; the bot was removed from the chat or blocked (Telegram: Forbidden: bot is not a "
        "member of the channel chat)",
        "Page PAGE/a: lists 3 flats", "State file STATE: readable, 1 flats recorded, and writable",
        "Setup check: 1 of 4 checks failed"},
       2},
      {"a page without flats",
       {Reply{200, {}, kBot}, ok()},
       {"/a", "/empty"},
       1,
       {"Token: accepted, the bot is @flat_bot", "Chat -42: a test message went through",
        "Page PAGE/a: lists 3 flats", "Page PAGE/empty: lists no flats",
        "State file STATE: readable, 1 flats recorded, and writable",
        "Setup check: 1 of 5 checks failed"},
       2},
  };
  // The base without a path, so that "PAGE/a" becomes the address pages.url("/a") gives.
  const std::string base = pages.url("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(state(), stateText);
    size_t before = received().size();
    answer(c.answers);
    std::vector<std::string> args = {"-check", "-chat-id", "-42", "-state", state()};
    for (const std::string& p : c.pages) args.push_back(pages.url(p));
    Outcome o = run(args, sendEnv());
    EXPECT_EQ(o.status, c.status) << o.err;
    std::vector<std::string> want;
    // Taken by value, because the placeholders are replaced in the copy while the table is const
    // here.
    for (std::string l : c.logged) {
      if (size_t at = l.find("PAGE"); at != std::string::npos) l.replace(at, 4, base);
      if (size_t at = l.find("STATE"); at != std::string::npos) l.replace(at, 5, state());
      want.push_back(l);
    }
    EXPECT_EQ(messages(o.err), want);
    std::vector<Request> got = received();
    ASSERT_EQ(got.size() - before, c.requests);
    // The token is checked first: without a working one there is no point in a test message.
    EXPECT_TRUE(got[before].target.ends_with("/getMe")) << got[before].target;
    if (c.requests > 1) {
      EXPECT_TRUE(got[before + 1].target.ends_with("/sendMessage"));
      EXPECT_TRUE(formOf(got[before + 1].body)["text"].starts_with("Setup check of vandrel on "));
    }
    EXPECT_EQ(readFile(state()), stateText);
    // The check leaves no lock file or temporary file beside the state.
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"sent.json"});
  }
}

}  // namespace
