// The exit-code table of app/exit_codes.h against README.md: every code has one number that
// no other name shares, and the README's table of each program lists exactly that program's
// codes, each with its number and name. The README is what users and their scripts read, so
// it anchors the numbers: a code renumbered in the header, or moved to another program, fails
// here. Both files are read from the source tree (TOLVANEER_SOURCE_DIR).
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct HeaderEntry {
    std::string name;
    int number = -1;
    std::set<std::string> programs;  // "server", "client", "code"
};

std::string ReadSourceFile(const std::string& relativePath) {
    std::ifstream in(std::string(TOLVANEER_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The enumerators of `enum ExitCode`, one per line: "kExitName = N,  // programs: meaning".
// Blank lines and comment lines may stand between them; any other line is recorded in
// *unparsed, so that the table cannot drift out of the form this test reads.
std::vector<HeaderEntry> ParseHeader(const std::string& text, std::vector<std::string>* unparsed) {
    static const std::regex kEntry(R"(^\s*(kExit\w+) = (\d+),\s+// ([a-z ]+): \S.*$)");
    static const std::regex kSkipped(R"(^\s*(//.*)?$)");
    std::vector<HeaderEntry> entries;
    bool inside = false;
    for (const std::string& line : Lines(text)) {
        if (!inside) {
            inside = line == "enum ExitCode : int {";
            continue;
        }
        if (line == "};")
            break;
        std::smatch m;
        if (!std::regex_match(line, m, kEntry)) {
            if (!std::regex_match(line, kSkipped))
                unparsed->push_back(line);
            continue;
        }
        HeaderEntry entry;
        entry.name = m[1];
        entry.number = std::stoi(m[2]);
        std::istringstream words(m[3].str());
        std::string word;
        while (words >> word) {
            if (word != "server" && word != "client" && word != "code")
                unparsed->push_back(line);
            entry.programs.insert(word);
        }
        entries.push_back(entry);
    }
    return entries;
}

// The rows "| N | `kExitName` | meaning |" of the first table after the line that starts with
// `marker`, as number -> name. A row whose number appears twice is recorded in *faults.
std::map<int, std::string> ParseReadmeTable(const std::string& readme, const std::string& marker,
                                            std::vector<std::string>* faults) {
    static const std::regex kRow(R"(^\| (\d+) \| `(\w+)` \| .*\|$)");
    std::map<int, std::string> rows;
    bool afterMarker = false;
    bool inTable = false;
    for (const std::string& line : Lines(readme)) {
        if (!afterMarker) {
            afterMarker = line.compare(0, marker.size(), marker) == 0;
            continue;
        }
        const bool tableLine = !line.empty() && line[0] == '|';
        if (inTable && !tableLine)
            break;
        inTable = tableLine;
        std::smatch m;
        if (!tableLine || !std::regex_match(line, m, kRow))
            continue;  // the text before the table, its head and its rule
        if (!rows.emplace(std::stoi(m[1]), m[2]).second)
            faults->push_back("number " + m[1].str() + " listed twice");
    }
    return rows;
}

class ExitCodesTest : public testing::Test {
  protected:
    void SetUp() override {
        const std::string header = ReadSourceFile("app/exit_codes.h");
        ASSERT_FALSE(header.empty()) << "app/exit_codes.h not read from " << TOLVANEER_SOURCE_DIR;
        readme = ReadSourceFile("README.md");
        ASSERT_FALSE(readme.empty()) << "README.md not read from " << TOLVANEER_SOURCE_DIR;
        std::vector<std::string> unparsed;
        entries = ParseHeader(header, &unparsed);
        for (const std::string& line : unparsed)
            ADD_FAILURE() << "line of enum ExitCode not in the table's form: " << line;
        ASSERT_FALSE(entries.empty()) << "no enumerator of enum ExitCode found";
    }

    std::string readme;
    std::vector<HeaderEntry> entries;
};

TEST_F(ExitCodesTest, EveryNameHasANumberOfItsOwn) {
    std::map<int, std::string> byNumber;
    std::set<std::string> names;
    for (const HeaderEntry& e : entries) {
        EXPECT_TRUE(names.insert(e.name).second) << e.name << " named twice";
        const auto taken = byNumber.emplace(e.number, e.name);
        EXPECT_TRUE(taken.second) << e.name << " and " << taken.first->second << " share "
                                  << e.number;
    }
    // Success is 0 for every program, as main's return and the shells expect.
    ASSERT_NE(byNumber.count(0), 0u);
    EXPECT_EQ(byNumber[0], "kExitOk");
}

TEST_F(ExitCodesTest, TheReadmeListsEachProgramsCodesWithTheirNumbers) {
    struct Program {
        const char* tag;     // as the header's comments name it
        const char* marker;  // the README line that the program's table follows
    };
    const Program programs[] = {
        {"server", "## Exit codes"},
        {"client", "Exit codes of the client"},
        {"code", "Exit codes of TolvaneerCode"},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.tag);
        std::vector<std::string> faults;
        const std::map<int, std::string> listed = ParseReadmeTable(readme, p.marker, &faults);
        for (const std::string& fault : faults)
            ADD_FAILURE() << "README: " << fault;
        ASSERT_FALSE(listed.empty()) << "no table after \"" << p.marker << "\" in README.md";

        std::map<int, std::string> expected;
        for (const HeaderEntry& e : entries) {
            if (e.programs.count(p.tag) != 0)
                expected.emplace(e.number, e.name);
        }
        for (const auto& code : expected) {
            const auto row = listed.find(code.first);
            if (row == listed.end()) {
                ADD_FAILURE() << "README does not list " << code.first << " " << code.second;
            } else {
                EXPECT_EQ(row->second, code.second) << "README's name for " << code.first;
            }
        }
        for (const auto& row : listed) {
            EXPECT_NE(expected.count(row.first), 0u)
                << "README lists " << row.first << " " << row.second
                << ", which the header does not give this program";
        }
    }
}

}  // namespace
