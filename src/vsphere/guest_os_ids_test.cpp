/*
 * Checks the mapping between vSphere guest identifiers and guest numbers in both directions
 * against two tables written out as text. Two parsers expand the tables, and the tests compare
 * ToNativeGuestOs with the first and ToSoapGuestOsId with the second. The directions are not
 * inverse: several identifiers can share a number, and one identifier can be sent for several
 * numbers, so two more tests pin down what survives a round trip. A change to a mapping needs its
 * table edited, along with the counts asserted here.
 */
#include "vsphere/conversions.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The guest identifiers that have a number, as "identifier=number".
constexpr char kNumbersById[] = R"(
dosGuest=29 win31Guest=9 win95Guest=10 win98Guest=11 winMeGuest=12 winNTGuest=13 win2000ProGuest=5
win2000ServGuest=7 win2000AdvServGuest=6 winXPHomeGuest=21 winXPProGuest=22 winXPPro64Guest=23
winNetWebGuest=19 winNetStandardGuest=17 winNetEnterpriseGuest=14 winNetDatacenterGuest=30
winNetBusinessGuest=16 winNetStandard64Guest=18 winNetEnterprise64Guest=15 winLonghornGuest=32
winLonghorn64Guest=33 winNetDatacenter64Guest=31 winVistaGuest=24 winVista64Guest=25 windows7Guest=60
windows7_64Guest=61 windows7Server64Guest=66 windows8Guest=62 windows8_64Guest=63
windows8Server64Guest=67 windows9Guest=69 windows9_64Guest=70 windows9Server64Guest=71
windows11_64Guest=178 windows12_64Guest=185 windows2019srv_64Guest=88 windows2019srvNext_64Guest=180
windows2022srvNext_64Guest=186 freebsdGuest=27 freebsd64Guest=89 redhatGuest=26 rhel2Guest=40
rhel3Guest=41 rhel3_64Guest=42 rhel4Guest=43 rhel4_64Guest=44 rhel5Guest=45 rhel5_64Guest=46
rhel6Guest=47 rhel6_64Guest=48 rhel7Guest=49 rhel7_64Guest=50 rhel8_64Guest=51 rhel9_64Guest=177
centosGuest=52 centos64Guest=53 centos6Guest=75 centos6_64Guest=76 centos7Guest=77 centos7_64Guest=78
centos8_64Guest=79 centos9_64Guest=188 oracleLinuxGuest=3 oracleLinux7Guest=3 suseGuest=3 sles12Guest=3
turboLinuxGuest=3 asianux3Guest=3 asianux4Guest=3 otherLinuxGuest=3 oracleLinux64Guest=59 suse64Guest=59
asianux3_64Guest=59 asianux4_64Guest=59 asianux5_64Guest=59 asianux7_64Guest=59 otherLinux64Guest=59
oracleLinux6Guest=120 oracleLinux6_64Guest=121 oracleLinux7_64Guest=122 oracleLinux8_64Guest=123
oracleLinux9_64Guest=189 slesGuest=36 sles64Guest=38 sles10Guest=37 sles10_64Guest=39 sles11Guest=96
sles11_64Guest=144 sles12_64Guest=145 sles15_64Guest=146 sles16_64Guest=187 oesGuest=54 ubuntuGuest=34
ubuntu64Guest=35 debian7Guest=80 debian7_64Guest=81 debian8Guest=82 debian8_64Guest=83 debian9Guest=84
debian9_64Guest=85 debian10Guest=86 debian10_64Guest=87 debian11Guest=132 debian11_64Guest=133
opensuseGuest=190 opensuse64Guest=191 fedoraGuest=124 fedora64Guest=125 coreos64Guest=91
vmwarePhoton64Guest=147 other24xLinuxGuest=113 other26xLinuxGuest=72 other3xLinuxGuest=115
other4xLinuxGuest=90 other5xLinuxGuest=183 other24xLinux64Guest=114 other26xLinux64Guest=73
other3xLinux64Guest=74 other4xLinux64Guest=116 other5xLinux64Guest=184 solaris8Guest=165
solaris9Guest=166 solaris10Guest=57 solaris10_64Guest=58 solaris11_64Guest=167 os2Guest=28
netware5Guest=55 netware6Guest=56 vmkernelGuest=168 vmkernel5Guest=169 vmkernel6Guest=170
vmkernel7Guest=171 otherGuest64=2
)";

// The identifier sent for each number, as "numbers -> identifier"; numbers
// not listed are sent as otherGuest.
constexpr char kIdsByNumber[] = R"(
2, 149-161 -> otherGuest64; 3, 93, 104-107, 118 -> otherLinuxGuest; 4, 5 -> win2000ProGuest;
6 -> win2000AdvServGuest; 7 -> win2000ServGuest; 8, 17 -> winNetStandardGuest; 9 -> win31Guest;
10 -> win95Guest; 11 -> win98Guest; 12 -> winMeGuest; 13 -> winNTGuest; 14 -> winNetEnterpriseGuest;
15 -> winNetEnterprise64Guest; 16 -> winNetBusinessGuest; 18, 103 -> winNetStandard64Guest;
19 -> winNetWebGuest; 20, 22 -> winXPProGuest; 21 -> winXPHomeGuest; 23 -> winXPPro64Guest;
24 -> winVistaGuest; 25 -> winVista64Guest; 26 -> redhatGuest; 27 -> freebsdGuest; 28 -> os2Guest;
29 -> dosGuest; 30 -> winNetDatacenterGuest; 31 -> winNetDatacenter64Guest; 32 -> winLonghornGuest;
33 -> winLonghorn64Guest; 34, 97-102 -> ubuntuGuest; 35 -> ubuntu64Guest; 36, 142 -> slesGuest;
37 -> sles10Guest; 38, 143 -> sles64Guest; 39 -> sles10_64Guest; 40 -> rhel2Guest; 41 -> rhel3Guest;
42 -> rhel3_64Guest; 43 -> rhel4Guest; 44 -> rhel4_64Guest; 45 -> rhel5Guest; 46 -> rhel5_64Guest;
47 -> rhel6Guest; 48 -> rhel6_64Guest; 49 -> rhel7Guest; 50, 92 -> rhel7_64Guest;
51, 181, 182 -> rhel8_64Guest; 52, 139 -> centosGuest; 53, 140, 141 -> centos64Guest; 54 -> oesGuest;
55 -> netware5Guest; 56 -> netware6Guest; 57 -> solaris10Guest; 58 -> solaris10_64Guest;
59, 91, 94, 95, 108-112, 117, 119, 134-138, 179 -> otherLinux64Guest; 60 -> windows7Guest;
61 -> windows7_64Guest; 62, 64 -> windows8Guest; 63, 65 -> windows8_64Guest; 66 -> windows7Server64Guest;
67, 68 -> windows8Server64Guest; 69 -> windows9Guest; 70 -> windows9_64Guest; 71 -> windows9Server64Guest;
72 -> other26xLinuxGuest; 73 -> other26xLinux64Guest; 74 -> other3xLinux64Guest; 75 -> centos6Guest;
76 -> centos6_64Guest; 77 -> centos7Guest; 78 -> centos7_64Guest; 79 -> centos8_64Guest; 80 -> debian7Guest;
81 -> debian7_64Guest; 82 -> debian8Guest; 83 -> debian8_64Guest; 84 -> debian9Guest; 85 -> debian9_64Guest;
86 -> debian10Guest; 87 -> debian10_64Guest; 88 -> windows2019srv_64Guest; 89 -> freebsd64Guest;
90 -> other4xLinuxGuest; 96 -> sles11Guest; 113 -> other24xLinuxGuest; 114 -> other24xLinux64Guest;
115 -> other3xLinuxGuest; 116 -> other4xLinux64Guest; 120 -> oracleLinux6Guest; 121 -> oracleLinux6_64Guest;
122 -> oracleLinux7_64Guest; 123 -> oracleLinux8_64Guest; 124 -> fedoraGuest; 125 -> fedora64Guest;
126 -> debian4Guest; 127 -> debian4_64Guest; 128 -> debian5Guest; 129 -> debian5_64Guest;
130 -> debian6Guest; 131 -> debian6_64Guest; 132 -> debian11Guest; 133 -> debian11_64Guest;
144 -> sles11_64Guest; 145 -> sles12_64Guest; 146 -> sles15_64Guest; 147 -> vmwarePhoton64Guest;
162 -> freebsd11_64Guest; 163 -> freebsd12_64Guest; 164 -> freebsd13_64Guest; 165 -> solaris8Guest;
166 -> solaris9Guest; 167 -> solaris11_64Guest; 168 -> vmkernelGuest; 169 -> vmkernel5Guest;
170 -> vmkernel6Guest; 171 -> vmkernel7Guest; 172 -> eComStationGuest; 173 -> eComStation2Guest;
174 -> unixWare7Guest; 175 -> openServer5Guest; 176 -> openServer6Guest; 177 -> rhel9_64Guest;
178 -> windows11_64Guest; 180 -> windows2019srvNext_64Guest; 183 -> other5xLinuxGuest;
184 -> other5xLinux64Guest; 185 -> windows12_64Guest; 186 -> windows2022srvNext_64Guest;
187 -> sles16_64Guest; 188 -> centos9_64Guest; 189 -> oracleLinux9_64Guest; 190 -> opensuseGuest;
191 -> opensuse64Guest
)";

// Splits the table at white space, so its line breaks carry no meaning. The pairs keep the table's
// order and any repeated identifier, which lets the size check count entries rather than distinct
// names.
std::vector<std::pair<std::string, int>> ParseNumbersById()
{
    std::vector<std::pair<std::string, int>> pairs;
    std::istringstream in(kNumbersById);
    std::string item;
    while (in >> item) {
        // Every item needs an equals sign and a number after it. Without the sign, equals + 1
        // wraps round to 0 and std::stoi gets the whole item, which throws for text that starts
        // with a letter.
        const size_t equals = item.find('=');
        pairs.emplace_back(item.substr(0, equals), std::stoi(item.substr(equals + 1)));
    }
    return pairs;
}

// Expands a group such as "8, 17 -> winNetStandardGuest" into one map entry for each number, here
// 8 and 17 with the same identifier. Ranges include both ends, so "149-161" gives 13 entries.
std::map<int, std::string> ParseIdsByNumber()
{
    std::map<int, std::string> ids;
    std::istringstream groups(kIdsByNumber);
    std::string group;
    while (std::getline(groups, group, ';')) {
        const size_t arrow = group.find("->");
        // Passes over text without an arrow, such as the line break that would be left if the
        // table ended in a semicolon.
        if (arrow == std::string::npos)
            continue;
        // Starts after the two characters of the arrow. Reading with >> then drops the space
        // before the identifier and any line break after it.
        std::istringstream id(group.substr(arrow + 2));
        std::string name;
        id >> name;
        std::istringstream numbers(group.substr(0, arrow));
        std::string number;
        while (std::getline(numbers, number, ',')) {
            const size_t dash = number.find('-');
            // std::stoi skips leading white space, line breaks included, and stops at the first
            // character that is no digit, so the pieces need no trimming.
            const int first = std::stoi(number.substr(0, dash));
            const int last = dash == std::string::npos ? first : std::stoi(number.substr(dash + 1));
            // emplace leaves an existing entry alone, so a number listed twice keeps its first
            // identifier and the calling test fails. An ASSERT macro would not compile here,
            // because it returns without a value.
            for (int n = first; n <= last; ++n)
                EXPECT_TRUE(ids.emplace(n, name).second) << "number " << n << " listed twice";
        }
    }
    return ids;
}

TEST(ToNativeGuestOs, EveryListedIdentifierHasItsNumber)
{
    const auto pairs = ParseNumbersById();
    // An empty list would let the loop below pass without checking anything. The count is of
    // identifiers, not numbers: eight of them share 3 and seven share 59.
    ASSERT_EQ(pairs.size(), 133u);
    for (const auto& [id, number] : pairs)
        EXPECT_EQ(VirtualWareRaw::ToNativeGuestOs(id), number) << id;
}

// The match is exact: "DosGuest" differs only in case and "dosGuest " only by a trailing space,
// and both give 0. "otherGuest" gives 0 as well, which fits the other direction, where 0 is sent
// as otherGuest.
TEST(ToNativeGuestOs, AnyOtherTextIsZero)
{
    // debian6_64Guest is sent for a number but has none of its own.
    for (const char* id : {"otherGuest", "", "debian6_64Guest", "freebsd13_64Guest", "darwin20_64Guest", "DosGuest",
                           "dosGuest ", "windows7Guest\t"})
        EXPECT_EQ(VirtualWareRaw::ToNativeGuestOs(id), 0) << id;
}

// Covers numbers inside and outside the table. Within 0 to 200 the unlisted ones are 0, 1, 148 and
// 192 to 200, and each must give otherGuest.
TEST(ToSoapGuestOsId, EveryNumberGivesItsIdentifierElseOtherGuest)
{
    const auto ids = ParseIdsByNumber();
    // The table runs from 2 to 191 with only 148 left out, which makes 190 - 1 = 189 entries.
    ASSERT_EQ(ids.size(), 189u);
    std::vector<int> numbers = {INT_MIN, -1, INT_MAX};
    // Going on to 200 means that a number from 192 to 200 added to the mapping alone fails here
    // until the table lists it too.
    for (int n = 0; n <= 200; ++n)
        numbers.push_back(n);
    for (int n : numbers) {
        const auto listed = ids.find(n);
        EXPECT_STREQ(VirtualWareRaw::ToSoapGuestOsId(n), listed == ids.end() ? "otherGuest" : listed->second.c_str())
            << n;
    }
}

// Sends each identifier through its number and back. For example, winNetStandardGuest becomes 17
// and returns as itself, while suseGuest becomes 3 and returns as otherLinuxGuest.
TEST(GuestOsIds, IdentifiersComeBackAsTheyWentExceptTheGatheredOnes)
{
    // These share a number with a more general identifier, which is what is
    // sent back.
    const std::map<std::string, std::string> gathered = {
        {"oracleLinuxGuest", "otherLinuxGuest"},    {"oracleLinux7Guest", "otherLinuxGuest"},
        {"suseGuest", "otherLinuxGuest"},           {"sles12Guest", "otherLinuxGuest"},
        {"turboLinuxGuest", "otherLinuxGuest"},     {"asianux3Guest", "otherLinuxGuest"},
        {"asianux4Guest", "otherLinuxGuest"},       {"oracleLinux64Guest", "otherLinux64Guest"},
        {"suse64Guest", "otherLinux64Guest"},       {"asianux3_64Guest", "otherLinux64Guest"},
        {"asianux4_64Guest", "otherLinux64Guest"},  {"asianux5_64Guest", "otherLinux64Guest"},
        {"asianux7_64Guest", "otherLinux64Guest"},  {"coreos64Guest", "otherLinux64Guest"},
    };
    size_t unchanged = 0;
    for (const auto& [id, number] : ParseNumbersById()) {
        // coreos64Guest takes another way than the rest of gathered: its number is 91, not 59, but
        // 91 is sent as otherLinux64Guest too.
        const std::string back = VirtualWareRaw::ToSoapGuestOsId(VirtualWareRaw::ToNativeGuestOs(id));
        const auto other = gathered.find(id);
        if (other == gathered.end()) {
            EXPECT_EQ(back, id);
            ++unchanged;
        } else {
            EXPECT_EQ(back, other->second) << id;
        }
    }
    // The 133 identifiers less the 14 in gathered. An identifier that newly comes back as a
    // different one must be entered there, which lowers this count.
    EXPECT_EQ(unchanged, 119u);
}

// The second table sends these 14 numbers under identifiers that the first does not hold, such as
// 126 as debian4Guest. Reading that gives 0, and 0 is sent as otherGuest, so the number is lost on
// a round trip.
TEST(GuestOsIds, SomeNumbersAreSentAsIdentifiersThatReadBackAsZero)
{
    // Kept as it is: these identifiers have no number when read.
    for (int n : {126, 127, 128, 129, 130, 131, 162, 163, 164, 172, 173, 174, 175, 176})
        EXPECT_EQ(VirtualWareRaw::ToNativeGuestOs(VirtualWareRaw::ToSoapGuestOsId(n)), 0) << n;
}

}  // namespace
