// Writes a seeded, realistic BBS list and a matching exchange file for the benchmark.
//
//   generate_list LINES SEED LIST_PATH EXCHANGE_PATH
//
// The same arguments always give the same bytes: the generator uses its own random number
// generator and integer arithmetic only, since the standard distributions and std::shuffle
// may differ between library implementations.

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace dialsift {
namespace {

/// The home area code of the generated exchange file, also the most common one in the list.
constexpr std::string_view kHomeAreaCode = "908";
/// How many distinct exchanges the list's telephone numbers use.
constexpr int kExchangePoolSize = 600;
/// How many of them the exchange file names as local.
constexpr int kLocalExchangeCount = 300;

/// xoshiro256** seeded through splitmix64: small, fast and the same everywhere.
class Random {
 public:
  /// Seeds the four words of state from one 64-bit seed.
  explicit Random(std::uint64_t seed) {
    for (auto& word : state_) {
      seed += 0x9E3779B97F4A7C15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      word = z ^ (z >> 31);
    }
  }

  /// Returns the next 64 random bits.
  std::uint64_t Next() {
    const std::uint64_t result = Rotate(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotate(state_[3], 45);
    return result;
  }

  /// Returns a number in [0, bound); the bias of the plain multiply is far below what matters here.
  std::uint32_t Below(std::uint32_t bound) {
    return static_cast<std::uint32_t>(((Next() >> 32) * bound) >> 32);
  }

  /// Returns a number in [low, high].
  int Between(int low, int high) {
    return low + static_cast<int>(Below(static_cast<std::uint32_t>(high - low + 1)));
  }

  /// True with a chance of perMille in 1000.
  bool Chance(std::uint32_t perMille) { return Below(1000) < perMille; }

  /// One element of a non-empty array, chosen evenly.
  template <typename T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[Below(static_cast<std::uint32_t>(N))];
  }

 private:
  static std::uint64_t Rotate(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::array<std::uint64_t, 4> state_{};
};

/// An area code with its state and a few of its cities.
struct Region {
  std::string_view areaCode;
  std::string_view state;
  std::array<std::string_view, 4> cities;
};

// Bytes above 127 are code page 437: 0x81 u-umlaut, 0x82 e-acute, 0x83 a-circumflex,
// 0x87 c-cedilla, 0x89 e-diaeresis, 0x8A e-grave, 0x94 o-umlaut, 0xA4 n-tilde.
// Where a letter a to f follows, the byte is written in octal: a hex escape would take the letter.
constexpr std::array<Region, 41> kRegions{{
    {"908", "NJ", {"Edison", "Plainfield", "Toms River", "Freehold"}},
    {"201", "NJ", {"Hackensack", "Paterson", "Jersey City", "Orange"}},
    {"609", "NJ", {"Trenton", "Cherry Hill", "Atlantic City", "Vineland"}},
    {"215", "PA", {"Philadelphia", "Doylestown", "Norristown", "Bensalem"}},
    {"717", "PA", {"Harrisburg", "Lancaster", "York", "Scranton"}},
    {"412", "PA", {"Pittsburgh", "Monroeville", "Bethel Park", "McKeesport"}},
    {"212", "NY", {"New York", "Manhattan", "Harlem", "SoHo"}},
    {"718", "NY", {"Brooklyn", "Queens", "Staten Island", "The Bronx"}},
    {"516", "NY", {"Hempstead", "Levittown", "Huntington", "Southampton"}},
    {"914", "NY", {"White Plains", "Yonkers", "New Rochelle", "Peekskill"}},
    {"716", "NY", {"Buffalo", "Rochester", "Niagara Falls", "Olean"}},
    {"203", "CT", {"Stamford", "New Haven", "Danbury", "Bridgeport"}},
    {"617", "MA", {"Boston", "Cambridge", "Quincy", "Brookline"}},
    {"508", "MA", {"Worcester", "Framingham", "Lowell", "Cape Cod"}},
    {"401", "RI", {"Providence", "Warwick", "Newport", "Cranston"}},
    {"603", "NH", {"Manchester", "Nashua", "Concord", "Keene"}},
    {"207", "ME", {"Portland", "Bangor", "Lewiston", "Augusta"}},
    {"302", "DE", {"Wilmington", "Dover", "Newark", "Lewes"}},
    {"410", "MD", {"Baltimore", "Annapolis", "Towson", "Columbia"}},
    {"301", "MD", {"Bethesda", "Rockville", "Silver Spring", "Frederick"}},
    {"202", "DC", {"Washington", "Georgetown", "Capitol Hill", "Anacostia"}},
    {"703", "VA", {"Arlington", "Alexandria", "Fairfax", "Reston"}},
    {"804", "VA", {"Richmond", "Norfolk", "Virginia Beach", "Petersburg"}},
    {"919", "NC", {"Raleigh", "Durham", "Chapel Hill", "Cary"}},
    {"803", "SC", {"Columbia", "Charleston", "Rock Hill", "Aiken"}},
    {"404", "GA", {"Atlanta", "Marietta", "Decatur", "Roswell"}},
    {"305", "FL", {"Miami", "Fort Lauderdale", "Key West", "Hialeah"}},
    {"813", "FL", {"Tampa", "St. Petersburg", "Clearwater", "Sarasota"}},
    {"615", "TN", {"Nashville", "Murfreesboro", "Clarksville", "Franklin"}},
    {"312", "IL", {"Chicago", "Hyde Park", "Evanston", "Oak Park"}},
    {"313", "MI", {"Detroit", "Dearborn", "Ann Arbor", "Southfield"}},
    {"216", "OH", {"Cleveland", "Akron", "Lorain", "Parma"}},
    {"614", "OH", {"Columbus", "Dublin", "Westerville", "Newark"}},
    {"214", "TX", {"Dallas", "Plano", "Garland", "Irving"}},
    {"713", "TX", {"Houston", "Pasadena", "Baytown", "Sugar Land"}},
    {"303", "CO", {"Denver", "Boulder", "Aurora", "Golden"}},
    {"602", "AZ", {"Phoenix", "Tempe", "Mesa", "Scottsdale"}},
    {"415", "CA", {"San Francisco", "Daly City", "San Rafael", "Sausalito"}},
    {"818", "CA", {"Pasadena", "Glendale", "Burbank", "Van Nuys"}},
    {"416", "ON", {"Toronto", "Mississauga", "Scarborough", "Etobicoke"}},
    {"514", "QC", {"Montr\202al", "Laval", "Longueuil", "Saint-J\x82r\x94me"}},
}};

constexpr std::array<std::string_view, 42> kNameFirst{
    "The Dark", "Midnight",     "Silver",   "Black Cat",    "Lost",       "Electric",
    "Crystal",  "Twilight",     "Final",    "Digital",      "Outer",      "Cosmic",
    "Iron",     "Northern",     "Western",  "North Shore",  "Eastern",    "Shadow",
    "Golden",   "Rusty",        "Lonely",   "Mystic",       "Phantom",    "Infinite",
    "Atlantic", "Pine Barrens", "Jersey",   "Garden State", "Rebel",      "Wizard's",
    "Dragon's", "Pirate's",     "Starship", "Caf\x82",      "Ch\x83teau", "Blue Moon",
    "Thunder",  "Red Dog",      "Old Mill", "Night Owl",    "Boardwalk",  "Hacker's"};

/// Rarer first words, so that the text searches find a few per cent of the lines.
constexpr std::array<std::string_view, 6> kNameSouth{"Southern",   "South Shore", "South Jersey",
                                                     "Deep South", "Southside",   "SOUTHERN CROSS"};

constexpr std::array<std::string_view, 26> kNameSecond{
    "Tower",   "Lair",    "Castle",   "Connection", "Express",   "Frontier", "Dungeon",
    "Keep",    "Outpost", "Harbor",   "Station",    "Exchange",  "Matrix",   "Realm",
    "Zone",    "Garden",  "Asylum",   "Cafe",       "Depot",     "Gateway",  "Workshop",
    "Library", "Tavern",  "Junction", "Crossing",   "Lighthouse"};

constexpr std::array<std::string_view, 12> kNameSuffix{
    "BBS", "BBS", "BBS", "", "", "Online", "RBBS", "Opus", "II", "//X", "Node 1", "BBS & Files"};

constexpr std::array<std::string_view, 30> kSysopFirst{
    "John",      "Mary",     "Bob",    "Dave", "Linda",   "Mike",    "Steve",       "Karen",
    "Tom",       "Sue",      "Jim",    "Paul", "Chris",   "Rich",    "Gary",        "Ed",
    "Frank",     "Joe",      "Lisa",   "Ann",  "Ren\x82", "Jos\x82", "Fran\x87ois", "Bj\x94rn",
    "J\x81rgen", "Andr\x82", "Zo\x89", "Walt", "Pat",     "Nancy"};

constexpr std::array<std::string_view, 26> kSysopLast{
    "Smith",       "Jones",    "Miller",   "Brown",   "Davis",     "Wilson",   "Moore",
    "Taylor",      "Anderson", "Thomas",   "Jackson", "White",     "Harris",   "Martin",
    "Garcia",      "Kowalski", "O'Brien",  "DeLuca",  "M\x81ller", "Nu\244ez", "Lef\x8Avre",
    "Schr\224der", "Southard", "Santiago", "Novak",   "Petrakis"};

constexpr std::array<std::string_view, 15> kSoftware{
    "PCBoard 14.5a",  "Wildcat! 3.0", "RemoteAccess 2.0", "Maximus 2.01", "TBBS 2.2",
    "Opus-CBCS 1.73", "RBBS-PC 17.4", "WWIV 4.22",        "Searchlight",  "Spitfire 3.3",
    "Telegard 2.7",   "Renegade",     "Major BBS",        "GT Power",     "Fido 12"};

constexpr std::array<std::string_view, 14> kBaud{
    "300",   "1200",    "2400", "9600",    "14400",         "14.4k",      "16.8k HST",
    "28.8k", "V.32bis", "V.34", "USR HST", "300/1200/2400", "2400-14400", "1200/2400/9600"};

constexpr std::array<std::string_view, 10> kHours{
    "24 hrs", "24hrs",    "24h",      "8pm-6am",   "10pm-7am",
    "Nights", "Weekends", "24 Hours", "M-F 6p-8a", "6pm-midnight"};

constexpr std::array<std::string_view, 24> kTopics{
    "Shareware",        "Adult (18+)",  "Ham Radio",     "Genealogy",      "Amiga files",
    "C64/128",          "Programming",  "Doors & games", "FidoNet echoes", "Medical",
    "Christian",        "Star Trek",    "Atari ST",      "Macintosh",      "OS/2",
    "Unix/Linux",       "Pascal & C",   "Role playing",  "Sci-Fi",         "Electronics",
    "Southern cooking", "Music & MIDI", "Real estate",   "Classifieds"};

constexpr std::array<std::string_view, 12> kRegionHeadings{
    "NEW JERSEY",  "SOUTH JERSEY", "CENTRAL JERSEY", "NORTH JERSEY",    "PENNSYLVANIA", "NEW YORK",
    "NEW ENGLAND", "MID-ATLANTIC", "THE SOUTH",      "SOUTHERN STATES", "MIDWEST",      "CANADA"};

/// The shapes in which a list writes a telephone number, most common first.
enum class NumberShape {
  kParenBlank,    // (908) 525-1234
  kDashed,        // 908-525-1234
  kBlanks,        // 908 525 1234
  kLongDistance,  // 1-908-525-1234
  kDotDash,       // 908.525-1234
  kLocalOnly,     // 525-1234
  kParenTight,    // (908)525-1234
  kBlankDash,     // 908 525-1234
  kSlash,         // 908/525-1234
  kLetters,       // 908-525-BBS1
};

/// Weights, in thousandths, of the shapes above in the same order.
constexpr std::array<std::uint32_t, 10> kShapeWeights{340, 250, 110, 80, 45, 80, 40, 35, 15, 5};

/// Builds the list line by line into one string, then the caller writes it out whole.
// Random draws within one expression go through chained append calls, which run in order;
// the operands of + or of one call have no fixed order, and the bytes must not depend on the
// compiler.
struct ListWriter {
  Random& random;
  const std::vector<std::string>& exchanges;
  std::string out;
  std::string line;
  std::uint64_t linesWritten = 0;

  void EndLine() {
    out += line;
    out += "\r\n";
    line.clear();
    ++linesWritten;
  }

  std::string Digits(int count) {
    std::string digits;
    for (int i = 0; i < count; ++i) {
      digits += static_cast<char>('0' + random.Below(10));
    }
    return digits;
  }

  const Region& PickRegion() {
    // The home area code is about three in ten numbers; the rest lean to the low table entries.
    if (random.Chance(320)) {
      return kRegions[0];
    }
    const auto span = static_cast<std::uint32_t>(kRegions.size() - 1);
    const std::uint32_t spread = random.Below(span);
    const std::uint32_t skewed =
        spread * static_cast<std::uint32_t>(random.Between(1, 1000)) / 1000;
    return kRegions[1 + (random.Chance(500) ? skewed : random.Below(span))];
  }

  NumberShape PickShape() {
    std::uint32_t roll = random.Below(1000);
    for (std::size_t i = 0; i < kShapeWeights.size(); ++i) {
      if (roll < kShapeWeights[i]) {
        return static_cast<NumberShape>(i);
      }
      roll -= kShapeWeights[i];
    }
    return NumberShape::kDashed;
  }

  std::string Number(const Region& region) {
    const std::string_view area = region.areaCode;
    const std::string& exchange =
        exchanges[random.Below(static_cast<std::uint32_t>(exchanges.size()))];
    const std::string last = Digits(4);
    std::string number;
    switch (PickShape()) {
      case NumberShape::kParenBlank:
        number.append("(").append(area).append(") ");
        break;
      case NumberShape::kDashed:
        number.append(area).append("-");
        break;
      case NumberShape::kBlanks:
        return number.append(area).append(" ").append(exchange).append(" ").append(last);
      case NumberShape::kLongDistance:
        number.append("1-").append(area).append("-");
        break;
      case NumberShape::kDotDash:
        number.append(area).append(".");
        break;
      case NumberShape::kLocalOnly:
        break;
      case NumberShape::kParenTight:
        number.append("(").append(area).append(")");
        break;
      case NumberShape::kBlankDash:
        number.append(area).append(" ");
        break;
      case NumberShape::kSlash:
        number.append(area).append("/");
        break;
      case NumberShape::kLetters: {
        static constexpr std::array<std::string_view, 6> kWords{"BBS1", "DATA", "MODM",
                                                                "TECH", "HACK", "GAME"};
        return number.append(area).append("-").append(exchange).append("-").append(
            random.Pick(kWords));
      }
    }
    return number.append(exchange).append("-").append(last);
  }

  std::string BoardName() {
    std::string name;
    if (random.Chance(150)) {
      name.append(random.Pick(kSysopLast)).append("'s ");
    } else if (random.Chance(20)) {
      name.append(random.Pick(kNameSouth)).append(" ");
    } else {
      name.append(random.Pick(kNameFirst)).append(" ");
    }
    name.append(random.Pick(kNameSecond));
    const std::string_view suffix = random.Pick(kNameSuffix);
    if (!suffix.empty()) {
      name.append(" ").append(suffix);
    }
    return name;
  }

  std::string Sysop() {
    return std::string(random.Pick(kSysopFirst)).append(" ").append(random.Pick(kSysopLast));
  }

  std::string Count(int low, int high) { return std::to_string(random.Between(low, high)); }

  // Some numbers stand in a list besides telephone numbers; they may hold an exchange's digits.
  std::string Extra() {
    std::string text;
    switch (random.Below(6)) {
      case 0:
        text.append("FidoNet 1:").append(Count(100, 399)).append("/").append(Count(1, 999));
        break;
      case 1:
        text.append(Count(1, 40)).append(",").append(Digits(3)).append(" files");
        break;
      case 2:
        text.append(Count(20, 2000)).append(" megs");
        break;
      case 3:
        text.append(Count(1, 16)).append(" nodes");
        break;
      case 4:
        text.append("since ").append(Count(1, 12)).append("/").append(Count(80, 94));
        break;
      default:
        text.append(random.Pick(kSoftware));
        break;
    }
    return text;
  }

  // Fills up to a column, and at least one place, so that a long field never runs into the next.
  static void PadTo(std::string& s, std::size_t column, char fill) {
    s.append(s.size() < column ? column - s.size() : 1, fill);
  }

  // Letters a to z only: lists typed in capitals leave code page 437 letters as they were.
  static void Capitalise(std::string& s) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
  }

  // A board with its number, in one of the layouts lists are typed in.
  void BoardLine(bool lengthen) {
    const Region& region = PickRegion();
    std::string city(random.Pick(region.cities));
    if (random.Chance(25)) {
      city.insert(0, "South ");
    }
    std::string number = Number(region);
    if (random.Chance(30)) {
      if (random.Chance(500)) {
        number.append(" / ").append(Number(region));
      } else {
        number.append(" & ")
            .append(kHomeAreaCode)
            .append("-")
            .append(exchanges[random.Below(kExchangePoolSize)])
            .append("-")
            .append(Digits(4));
      }
    }
    const std::string name = BoardName();
    switch (random.Below(10)) {
      case 0:
      case 1:
      case 2: {  // Name, City, ST......(908) 525-1234*24
        line.append(name).append(", ").append(city).append(", ").append(region.state);
        PadTo(line, 46, '.');
        line.append(random.Chance(50) ? ".." : "").append(number);
        if (random.Chance(300)) line.append(random.Chance(500) ? "*24" : "-rb");
        break;
      }
      case 3:
      case 4:
      case 5: {  // fixed columns
        line.append(name);
        PadTo(line, 30, ' ');
        line.append(city);
        PadTo(line, 50, ' ');
        line.append(region.state);
        PadTo(line, 54, ' ');
        line.append(number);
        PadTo(line, 72, ' ');
        line.append(random.Pick(kBaud));
        if (random.Chance(600)) {
          PadTo(line, 88, ' ');
          line.append(random.Pick(kHours));
        }
        break;
      }
      case 6:
      case 7: {  // prose
        line.append(name)
            .append(", ")
            .append(city)
            .append(" ")
            .append(region.state)
            .append(", sysop ")
            .append(Sysop())
            .append(", ")
            .append(number)
            .append(", ")
            .append(random.Pick(kBaud))
            .append(" baud, ")
            .append(random.Pick(kHours))
            .append(".");
        if (random.Chance(300)) line.append(" ").append(Extra()).append(".");
        break;
      }
      case 8: {  // a row of a code page 437 table: vertical bars 0xB3, double 0xBA
        line.append("\xBA ").append(name);
        PadTo(line, 32, ' ');
        line.append("\xB3 ").append(number);
        PadTo(line, 52, ' ');
        line.append("\xB3 ").append(random.Pick(kBaud));
        PadTo(line, 68, ' ');
        line.append("\xB3 ").append(random.Pick(kTopics));
        PadTo(line, 90, ' ');
        line.append("\xBA");
        break;
      }
      default: {  // number first
        line.append(number).append("  ").append(name).append(" (").append(city).append(") ").append(
            random.Pick(kTopics));
        break;
      }
    }
    if (lengthen) {
      Lengthen(number);
    }
    if (random.Chance(250)) {
      Capitalise(line);
    }
  }

  // A board whose description runs past 255 bytes; sometimes its number only comes after that.
  void Lengthen(const std::string& number) {
    const std::size_t target = static_cast<std::size_t>(random.Between(260, 600));
    const bool numberLate = random.Chance(400);
    if (numberLate) {
      line.clear();
      line.append(BoardName()).append(" -- ");
    } else {
      line.append(" -- ");
    }
    while (line.size() < target) {
      line.append(random.Pick(kTopics)).append(", ");
      if (random.Chance(200)) line.append(Extra()).append(", ");
    }
    line.append("sysop ").append(Sysop());
    if (numberLate) {
      line.append(", call ").append(number);
    }
  }

  // The line under a board: sysop, hours, software, and stray numbers.
  void DetailLine() {
    line.append(random.Chance(500) ? "    " : "      ");
    switch (random.Below(4)) {
      case 0:
        line.append("Sysop: ").append(Sysop()).append("   Hours: ").append(random.Pick(kHours));
        break;
      case 1:
        line.append("Running ").append(random.Pick(kSoftware)).append(", ").append(Extra());
        break;
      case 2:
        line.append(random.Pick(kTopics))
            .append(", ")
            .append(random.Pick(kTopics))
            .append(". ")
            .append(random.Pick(kBaud))
            .append(" baud.");
        break;
      default: {
        static constexpr std::array<std::string_view, 16> kNotes{
            "Voice line only after 6pm.",
            "Just south of the turnpike, exit 9.",
            "Moved (South), new number soon.",
            "Formerly the South Shore BBS.",
            "Call back verifier.",
            "No ratios for new users.",
            "Subscription required.",
            "Network: South, Central and North.",
            "Free access, donations welcome.",
            "Registered users get 90 minutes.",
            "New sysop as of last month.",
            "Running a 2 GB CD-ROM stack.",
            "Ask about the QWK mail door.",
            "Two lines, rotary.",
            "Closed on holidays.",
            "Home of the local user group."};
        line.append(random.Pick(kNotes));
        break;
      }
    }
  }

  void DecorationLine() {
    const std::uint32_t kind = random.Below(10);
    if (kind < 4) {
      return;  // an empty line
    }
    if (kind < 6) {
      const auto width = static_cast<std::size_t>(random.Between(40, 79));
      line.append(width, random.Chance(500) ? '-' : '=');
    } else if (kind < 8) {
      // code page 437 single (0xC4) and double (0xCD) horizontal lines with corners
      const bool twin = random.Chance(500);
      line.append(twin ? "\xC9" : "\xDA");
      line.append(static_cast<std::size_t>(random.Between(40, 78)), twin ? '\xCD' : '\xC4');
      line.append(twin ? "\xBB" : "\xBF");
    } else if (kind < 9) {
      const std::string_view heading = random.Pick(kRegionHeadings);
      line.append(std::string(static_cast<std::size_t>(random.Between(4, 20)), ' '))
          .append("\xCD\xCD\xCD ")
          .append(heading);
      if (random.Chance(500)) {
        line.append(" - AREA CODE ").append(PickRegion().areaCode);
      }
      line.append(" \xCD\xCD\xCD");
    } else if (random.Chance(250)) {
      // a banner of block characters wider than any line the program keeps
      const auto width = static_cast<std::size_t>(random.Between(256, 320));
      line.append(width, random.Chance(500) ? '\xDB' : '\xB1');
    }
  }

  // A line inside the title box, padded to the box's width.
  static std::string Boxed(std::string text) {
    text.insert(0, "\xBA        ");
    PadTo(text, 71, ' ');
    return text + "\xBA";
  }

  void Header() {
    const std::array<std::string, 9> head{
        "\xC9" + std::string(70, '\xCD') + "\xBB",
        Boxed("THE GREATER NEW JERSEY & SOUTHERN STATES BBS LIST"),
        Boxed(std::string("Compiled by ")
                  .append(Sysop())
                  .append(", updated ")
                  .append(Count(1, 12))
                  .append("/")
                  .append(Count(1, 28))
                  .append("/94")),
        "\xC8" + std::string(70, '\xCD') + "\xBC",
        "",
        "    *24 = 24 hours   -rb = ring back   & = second line   HST = USR HST",
        "    Please send updates and corrections to the compiler.",
        "",
        "Name                          City                State Number            Baud",
    };
    for (const std::string& text : head) {
      line = text;
      EndLine();
    }
  }

  void Generate(std::uint64_t lines) {
    if (lines >= 12) {
      Header();
    }
    while (linesWritten < lines) {
      const std::uint32_t roll = random.Below(1000);
      if (roll < 720) {
        BoardLine(false);
      } else if (roll < 725) {
        BoardLine(true);
      } else if (roll < 850) {
        DetailLine();
      } else if (roll < 955) {
        DecorationLine();
      } else if (roll < 975) {
        line.append(BoardName())
            .append(", ")
            .append(random.Pick(random.Pick(kRegions).cities))
            .append(random.Chance(500) ? "....( soon )" : "  number changed, call voice");
      } else {
        line.append(BoardName())
            .append("  ")
            .append(random.Pick(kHours))
            .append("  ")
            .append(Extra());
      }
      EndLine();
    }
  }
};

/// Draws the distinct exchanges the list uses, in random order: 2XX to 9XX, never N11.
std::vector<std::string> DrawExchanges(Random& random) {
  std::vector<std::string> all;
  for (int code = 200; code <= 999; ++code) {
    if (code % 100 != 11) {
      all.push_back(std::to_string(code));
    }
  }
  for (std::size_t i = all.size() - 1; i > 0; --i) {
    std::swap(all[i], all[random.Below(static_cast<std::uint32_t>(i + 1))]);
  }
  all.resize(kExchangePoolSize);
  return all;
}

bool WriteFile(const char* path, const std::string& bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::perror(path);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::perror(path);
    return false;
  }
  return true;
}

bool ParseUnsigned(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

int Main(int argc, char** argv) {
  std::uint64_t lines = 0;
  std::uint64_t seed = 0;
  if (argc != 5 || !ParseUnsigned(argv[1], lines) || !ParseUnsigned(argv[2], seed)) {
    std::fprintf(stderr, "usage: generate_list LINES SEED LIST_PATH EXCHANGE_PATH\n");
    return 2;
  }
  Random random(seed);
  const std::vector<std::string> exchanges = DrawExchanges(random);

  // The pool is already shuffled, so its first entries are a random, unsorted local set.
  std::string exchangeFile(kHomeAreaCode);
  exchangeFile += "\r\n";
  for (int i = 0; i < kLocalExchangeCount; ++i) {
    exchangeFile += exchanges[static_cast<std::size_t>(i)];
    exchangeFile += "\r\n";
  }

  ListWriter writer{random, exchanges, {}, {}, 0};
  writer.out.reserve(static_cast<std::size_t>(lines) * 80);
  writer.Generate(lines);
  return WriteFile(argv[3], writer.out) && WriteFile(argv[4], exchangeFile) ? 0 : 1;
}

}  // namespace
}  // namespace dialsift

int main(int argc, char** argv) { return dialsift::Main(argc, argv); }
