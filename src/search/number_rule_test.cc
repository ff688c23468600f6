/*
 * Runs the number reader on sample lines and compares what it finds with tables of expected
 * results. NumbersOf flattens a line's numbers into strings, so one comparison covers the digits,
 * the order and the span of each; the same helper shows that look-alikes give an empty list. The
 * later tests read a text as one whole number, then put five queries to each line of a table.
 */
#include "search/number_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dialsift {
namespace {

// The numbers of a line as text: "AAA-EEE-FFFF" or "EEE-FFFF", each with the bytes it spans.
std::vector<std::string> NumbersOf(std::string_view line) {
  std::vector<std::string> found;
  // Returning true keeps ForEachPhoneNumber going to the end of the line; false would stop it at
  // the first number.
  ForEachPhoneNumber(line, [&](const PhoneNumber& n) {
    std::string s;
    // A seven-digit number gets no prefix, so "231-4470" in a table also checks that has_area is
    // false.
    if (n.has_area) s = std::string(n.AreaCode()) + "-";
    // The bracketed bytes check begin and end: "1-908-231-4470" and "908-231-4470" give the same
    // digits and differ only here.
    s += std::string(n.Exchange()) + "-" + std::string(n.Four()) + " [" +
         std::string(line.substr(n.begin, n.end - n.begin)) + "]";
    found.push_back(s);
    return true;
  });
  return found;
}

// `numbers` stands in line order, because the vectors are compared element by element.
struct NumbersCase {
  std::string line;
  std::vector<std::string> numbers;
};

TEST(NumberRule, FindsEveryShapeAsItStands) {
  // In "#1-201-635-0705" the 1 follows '#', so it is no leading 1, and IsJoinedBefore lets 201
  // begin a number despite the "1-" before it; the span leaves "1-" out. In "Board 11908 231-4470"
  // the run before the exchange has five digits, more than the three of a group, so 231-4470
  // stands on its own.
  const std::vector<NumbersCase> cases = {
      {"Night Owl (908) 231-4470", {"908-231-4470 [(908) 231-4470]"}},
      {"(908)231-4470", {"908-231-4470 [(908)231-4470]"}},
      {"x ( 908 ) 231 4470 y", {"908-231-4470 [( 908 ) 231 4470]"}},
      {"(908)-231-4470", {"908-231-4470 [(908)-231-4470]"}},
      {"908-231-4470", {"908-231-4470 [908-231-4470]"}},
      {"908 231 4470", {"908-231-4470 [908 231 4470]"}},
      {"908/231-4470", {"908-231-4470 [908/231-4470]"}},
      {"908.231.4470", {"908-231-4470 [908.231.4470]"}},
      {"908\t231\t4470", {"908-231-4470 [908\t231\t4470]"}},
      {"908 - 231 - 4470", {"908-231-4470 [908 - 231 - 4470]"}},
      {"RCPM,  503,555-0138, Sysop", {"503-555-0138 [503,555-0138]"}},
      {"1-908-231-4470", {"908-231-4470 [1-908-231-4470]"}},
      {"1 (908) 231-4470", {"908-231-4470 [1 (908) 231-4470]"}},
      {"1(908)231-4470", {"908-231-4470 [1(908)231-4470]"}},
      {"1 908 231 4470", {"908-231-4470 [1 908 231 4470]"}},
      {"call 9082314470 now", {"908-231-4470 [9082314470]"}},
      {"call 19082314470 now", {"908-231-4470 [19082314470]"}},
      {"Relay, NJ.....(908) 231 4470*24", {"908-231-4470 [(908) 231 4470]"}},
      {"Relay......#1 (201) 635 0705", {"201-635-0705 [(201) 635 0705]"}},
      {"Relay......#1(201) 635 0705", {"201-635-0705 [(201) 635 0705]"}},
      {"#1-201-635-0705", {"201-635-0705 [201-635-0705]"}},
      {"$&(201) 635 0705-rb", {"201-635-0705 [(201) 635 0705]"}},
      {"Fido 231-4470", {"231-4470 [231-4470]"}},
      {"Fido 231 4470", {"231-4470 [231 4470]"}},
      {"Fido 231.4470", {"231-4470 [231.4470]"}},
      {"data (908) 231-4470 voice 1-201-555-0142",
       {"908-231-4470 [(908) 231-4470]", "201-555-0142 [1-201-555-0142]"}},
      {"Board 11908 (908) 231-4470", {"908-231-4470 [(908) 231-4470]"}},
      {"Board 300254 ... (908) 254-4120", {"908-254-4120 [(908) 254-4120]"}},
      {"FidoNet 1:2606/908 (201) 555-0142", {"201-555-0142 [(201) 555-0142]"}},
      {"Up as of 05/19/81. (201) 555-0142", {"201-555-0142 [(201) 555-0142]"}},
      {"two 231-4470 and 555-0142", {"231-4470 [231-4470]", "555-0142 [555-0142]"}},
      {"(908) 231-4470 Baudville BBS", {"908-231-4470 [(908) 231-4470]"}},
      {"Board 11908,  254-3592", {"254-3592 [254-3592]"}},
      // A name's digits are no area code.
      {"Board 11908 231-4470", {"231-4470 [231-4470]"}},
      {"ID 2019082314470  231-4622", {"231-4622 [231-4622]"}},
  };
  for (const NumbersCase& c : cases) {
    EXPECT_EQ(NumbersOf(c.line), c.numbers) << c.line;
  }
}

TEST(NumberRule, LookAlikesHoldNoNumber) {
  // A line passes only if no later run of digits starts a number either. In "908    231-4470" four
  // blanks are one too many for a separator, and 231-4470 then fails because the group 908 stands
  // before it. In "1908-231-4470" a run of four starts nothing, and 231 is joined to it by '-'.
  const std::vector<std::string> lines = {
      "2019082314470",               // a longer run of digits
      "ref 190823144701",            //
      "908-231-44701",               //
      "FidoNet 1:2606/908",          //
      "Fido 1:231/4470",             // an address, not a seven-digit number
      "net 1:107/254.7221",          //
      "Up as of 05/19/81",           // dates and times
      "since 12/25/1982",            //
      "1900-2330 wkdys",             //
      "23:00-07:00",                 //
      "110,300,600,720 1200 baud",   // speeds
      "300-1200 baud",               //
      "300/1200 baud",               //
      "2400 9600 bps",               //
      "$908.23 a year",              // prices, versions, sizes
      "v2.231.4470",                 //
      "3.5 Mb, 231.44 Kb",           //
      "(011) 44 532 771204",         // foreign numbers
      "(044) 1 272 6119",            //
      "(010) 31302 4471",            //
      "( 8 0 5 )  5 5 5 - 0 1 9 9",  // spaced out: no shape of ours
      "2314470",                     // seven in a row
      "(908) 2314470",               //
      "1908-231-4470",               // a leading 1 stands apart
      "908    231-4470",             // a column gap is no separator
      "908, 231-4470",               //
      "[555-CBBS]",                  //
      "231/4470",                    //
      "(908) 231-4470/82",           //
  };
  for (const std::string& line : lines) {
    EXPECT_EQ(NumbersOf(line), std::vector<std::string>{}) << line;
  }
}

// ParsePhoneNumber skips blanks at both ends, which is why " 908.231.4470 " is read like the
// others.
TEST(NumberRule, ParsesAWholeNumberInAnyShape) {
  for (const char* text : {"9082314470", "(908) 231-4470", "1-908-231-4470", " 908.231.4470 "}) {
    const auto n = ParsePhoneNumber(text);
    // ASSERT leaves the test on failure, since the checks below dereference `n`.
    ASSERT_TRUE(n) << text;
    EXPECT_EQ(n->AreaCode(), "908");
    EXPECT_EQ(n->Exchange(), "231");
    EXPECT_EQ(n->Four(), "4470");
  }
  const auto seven = ParsePhoneNumber("231-4470");
  ASSERT_TRUE(seven);
  EXPECT_FALSE(seven->has_area);
  // Two of these do hold a number: "908-231-4470 x" fails on what follows its end, and "tel
  // 908-231-4470" because the number begins at 4 and not at 0. In the rest NextPhoneNumber finds
  // none.
  for (const char* text :
       {"", "908", "23144700", "908-231-4470 x", "tel 908-231-4470", "2314470"}) {
    EXPECT_FALSE(ParsePhoneNumber(text)) << text;
  }
}

// A line with the answer expected from each of the five queries, in the order the loop asks them.
struct QueryCase {
  std::string line;
  bool area_908;
  bool local;     // home area code 908, exchanges 231 and 254
  bool local_na;  // those exchanges, any area code or none
  bool number;    // 908-231-4470
  bool seven;     // 231-4470, any area code
};

TEST(NumberRule, AnswersEachQueryByItsNumbers) {
  const LocalExchanges local({ShortText("231"), ShortText("254")});
  // `kind` keeps its default, kArea, so the exchange and the four digits play no part.
  NumberQuery area;
  area.area = {'9', '0', '8'};
  NumberQuery home = area;
  home.kind = NumberQuery::Kind::kLocal;
  home.local = local;
  // The copy still holds 908 in `area`, but any_area makes AreaKey() empty and IsNumberHit skip
  // the code, so every number of the line is read.
  NumberQuery any = home;
  any.any_area = true;
  NumberQuery number;
  number.kind = NumberQuery::Kind::kNumber;
  number.number = *ParsePhoneNumber("9082314470");
  // `kind` stays kNumber. The new number has no area code, so "(201) 231-4470" answers this query
  // and not the one before.
  NumberQuery seven = number;
  seven.number = *ParsePhoneNumber("231-4470");
  // In "(516) 908-2360 and (908) 254-1111" the first 908 is an exchange: read as an area code it
  // would need a group of exactly three digits next, and 2360 has four. The search must go on to
  // the second 908 to find the hit.
  const std::vector<QueryCase> cases = {
      {"(908) 231-4470", true, true, true, true, true},
      {"(201) 231-4470", false, false, true, false, true},
      {"231-4470", false, false, true, false, true},
      {"(908) 555-0142", true, false, false, false, false},
      // An area code's digits as an exchange, or the other way round, count for nothing.
      {"(201) 908-2360", false, false, false, false, false},
      {"(516) 908-2360 and (908) 254-1111", true, true, true, false, false},
      {"Board 300254 ... (908) 254-4120", true, true, true, false, false},
      {"1-908-555-0142", true, false, false, false, false},
      {"Fido 1:231/4470", false, false, false, false, false},
  };
  for (const QueryCase& c : cases) {
    // With no area_at given, IsNumberLineHit looks up the first 908 itself for the queries that
    // have an AreaKey().
    EXPECT_EQ(IsNumberLineHit(c.line, area), c.area_908) << c.line;
    EXPECT_EQ(IsNumberLineHit(c.line, home), c.local) << c.line;
    EXPECT_EQ(IsNumberLineHit(c.line, any), c.local_na) << c.line;
    EXPECT_EQ(IsNumberLineHit(c.line, number), c.number) << c.line;
    EXPECT_EQ(IsNumberLineHit(c.line, seven), c.seven) << c.line;
  }
}

}  // namespace
}  // namespace dialsift
