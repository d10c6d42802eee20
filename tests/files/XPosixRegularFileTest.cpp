// The copies that read files of a tree another process may change: a FIFO put where a file was, between the copy's
// look at the file and its open, is never waited on (a FIFO's open waits for a writer): the copy stops and says so.
#include "files/VFile.h"
#include "files/platform/XPosixFaults.h"
#include "files/platform/XPosixFolder.h"
#include "support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace vela {
namespace {

// Puts a FIFO in the place of the file at sPath, from the fault seam's signal.
struct SwapForFIFO {
    static inline char sPath[512];
    static void Swap(int) {
        (void)::unlink(sPath);
        (void)::mkfifo(sPath, 0644);
    }
};

class XPosixRegularFileTest : public test::TempFolderFixture {
protected:
    void SetUp() override {
        test::TempFolderFixture::SetUp();
        struct sigaction swap = {};
        swap.sa_handler = SwapForFIFO::Swap;
        ASSERT_EQ(::sigaction(SIGUSR1, &swap, &fPrevious), 0);
    }
    void TearDown() override {
        ::sigaction(SIGUSR1, &fPrevious, nullptr);
        test::TempFolderFixture::TearDown();
    }

    // Runs copy while a watchdog waits for its end. A copy still running after the bound waits in the open of the
    // FIFO at fifo: the watchdog lets it end with a writer that comes and goes, and the test fails.
    static VError WithinBound(const std::function<VError()>& copy, const std::string& fifo) {
        std::promise<void> ended;
        std::future<void> end = ended.get_future();
        bool waited = false;
        std::thread watchdog([&] {
            if (end.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return;
            waited = true;
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        });
        const VError result = copy();
        ended.set_value();
        watchdog.join();
        EXPECT_FALSE(waited) << "the copy waited for a writer of the FIFO put in the file's place";
        return result;
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(fRoot))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    struct sigaction fPrevious = {};
};

TEST_F(XPosixRegularFileTest, ACopyNeverWaitsOnAFIFOPutWhereItSawAFile) {
    struct Case {
        const char* what;
        // The copy's call of open that opens the file, after its look at it.
        int open;
        std::function<VError()> copy;
    };
    const Case cases[] = {
        {"a folder's copy", 2,
         [&] {
             std::string failed;
             const VError error =
                 XPosixFolder::CopyToNonExistingFolder(Posix("src").c_str(), Posix("copy").c_str(), &failed);
             EXPECT_EQ(failed, Posix("src/file"));
             EXPECT_EQ(error, MakePosixError(ENOTSUP));
             return error;
         }},
        {"the Trash's copy", 3,
         [&] {
             std::string made;
             const VError error =
                 XPosixFolder::CopyObjectBeside(Posix("src/file").c_str(), Posix("trashed").c_str(), made);
             EXPECT_EQ(error, MakePosixError(ENOTSUP));
             return error;
         }},
        {"a file's copy", 1,
         [&] {
             StErrorContextInstaller errors(false, true);
             const VError error = File("src/file")->CopyTo(VFilePath(Text(Posix("copied")), FPS_POSIX), nullptr);
             const std::vector<VError> codes = Codes(errors);
             EXPECT_NE(std::find(codes.begin(), codes.end(), PosixCode(EINVAL)), codes.end());
             return error;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Posix("src"));
        std::filesystem::create_directory(Posix("src"));
        WriteBytes(Posix("src/file"), "data");
        std::snprintf(SwapForFIFO::sPath, sizeof SwapForFIFO::sPath, "%s", Posix("src/file").c_str());
        XPosixFaults::Arm("open", -SIGUSR1, c.open, 1);
        const VError result = WithinBound(c.copy, Posix("src/file"));
        XPosixFaults::Reset();
        EXPECT_NE(result, VE_OK);
        struct stat status {};
        ASSERT_EQ(::lstat(Posix("src/file").c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "no FIFO took the file's place";
        // Nothing of the copy is left.
        EXPECT_EQ(Names(), std::vector<std::string>{"src"});
    }
}

} // namespace
} // namespace vela
