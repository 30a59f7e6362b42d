#include "msi/engine/journal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Write(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Pattern(size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 % 251);
    return bytes;
}

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("journal-test-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    // The names in the folder: backups and temporary files must not stay.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path folder_;
};

// A file replaced through the journal comes back byte for byte on undo and
// stays replaced on commit, whether it was kept in memory (small) or as a
// copy on disk (large); neither leaves a copy behind.
TEST_F(JournalTest, AReplacedFileComesBackOnUndoAndStaysOnCommit)
{
    for (const size_t size : {size_t{10}, size_t{3} << 20}) {
        for (const bool undo : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (undo ? " undo" : " commit"));
            const fs::path target = folder_ / "agent.bin";
            const fs::path source = folder_ / "new.bin";
            const std::string before = Pattern(size, 'a');
            const std::string after = Pattern(size + 5, 'x');
            Write(target, before);
            Write(source, after);
            {
                winsim::msi::engine::Journal journal;
                journal.PreserveFile(target.string());
                winsim::msi::engine::PlaceFile(target.string(), source.string(), true);
                EXPECT_EQ(Read(target), after);
                EXPECT_FALSE(fs::exists(source));  // moved, not copied
                if (undo)
                    journal.Undo(nullptr);
                else
                    journal.Forget();
            }
            EXPECT_EQ(Read(target), undo ? before : after);
            EXPECT_EQ(Names(), std::vector<std::string>{"agent.bin"});
            fs::remove(target);
        }
    }
}

// A copied file leaves its source in place; a file that did not exist goes
// on undo; a journal dropped without a decision removes its large backups.
TEST_F(JournalTest, CopiesKeepTheSourceAndANewFileGoesOnUndo)
{
    const fs::path source = folder_ / "package.msi";
    const fs::path target = folder_ / "cached.msi";
    Write(source, Pattern(2 << 20, 'p'));
    {
        winsim::msi::engine::Journal journal;
        journal.PreserveFile(target.string());
        winsim::msi::engine::PlaceFile(target.string(), source.string(), false);
        EXPECT_EQ(Read(target), Read(source));
        journal.Undo(nullptr);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"package.msi"});

    Write(target, Pattern(2 << 20, 'q'));
    {
        winsim::msi::engine::Journal journal;
        journal.PreserveFile(target.string());
        EXPECT_EQ(Names().size(), 3u);  // the large file's backup beside it
    }
    EXPECT_EQ((std::vector<std::string>{"cached.msi", "package.msi"}), Names());
}

}  // namespace
