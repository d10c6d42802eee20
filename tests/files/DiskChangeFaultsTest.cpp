// Every operation of the file layer that changes the disk, failed at each of its file-system calls in turn through
// the fault seam: after each run the source and the target are as they were or as the operation's success leaves
// them, and nothing else that was there is gone.
#include "core/VErrorContext.h"
#include "files/VFile.h"
#include "files/VFileStream.h"
#include "files/VFolder.h"
#include "files/VPathConversion.h"
#include "files/platform/XPosixFaults.h"
#include "support/TestProcess.h"

#include "TreeFixture.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vela {
namespace {

using Tree = std::map<std::string, std::string>;

// Turns raw POSIX path bytes into a VString through PosixBytesToText, so names that are not UTF-8
// reach the file layer in the form that conversion gives them.
VString Text(const std::string& posix) {
    VString text;
    PosixBytesToText(posix.data(), posix.size(), text);
    return text;
}

VRefPtr<VFolder> FolderAt(const std::string& posix) {
    // The trailing "/" marks the path as a folder path for VFolder.
    return VRefPtr<VFolder>::Adopt(new VFolder(VFilePath(Text(posix + "/"), FPS_POSIX)));
}

VRefPtr<VFile> FileAt(const std::string& posix) {
    return VRefPtr<VFile>::Adopt(new VFile(VFilePath(Text(posix), FPS_POSIX)));
}

VFilePath FilePathAt(const std::string& posix) {
    return VFilePath(Text(posix), FPS_POSIX);
}

// Every object below path gets the same times, so that trees built at different moments describe alike.
void FixTimes(const std::string& path) {
    // Access and modification times are both set. AT_SYMLINK_NOFOLLOW stamps a link itself, not
    // its target.
    const struct timespec fixed[2] = {{1600000000, 0}, {1600000000, 0}};
    (void)::utimensat(AT_FDCWD, path.c_str(), fixed, AT_SYMLINK_NOFOLLOW);
    struct stat status;
    // lstat keeps the recursion to real folders, so a link to a folder is stamped but never
    // followed.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        FixTimes(entry.path().string());
}

// What a tree holds, with the times of folders and links left out: adding or removing an entry changes a
// folder's, and a link's are not kept by every copy.
Tree Describe(const std::string& path) {
    // Each line starts with the mode as a number, which stoul reads. For folders and links the
    // third space-separated field is erased with its leading space, so "m a b c" becomes "m a c".
    // With no fourth field, everything from the second space on goes.
    Tree tree = test::DescribeTree(path);
    for (auto& [name, line] : tree) {
        const mode_t mode = mode_t(std::stoul(line));
        if (!S_ISDIR(mode) && !S_ISLNK(mode)) continue;
        const size_t second = line.find(' ', line.find(' ') + 1);
        const size_t third = line.find(' ', second + 1);
        line.erase(second, third == std::string::npos ? std::string::npos : third - second);
    }
    return tree;
}

// The entries where got differs from wanted, for a failure's message.
std::string Difference(const Tree& got, const Tree& wanted) {
    // Lists the entries of got that are absent from wanted or differ from it, then the entries of
    // wanted that got lacks. Check passes the success tree as wanted, which is why an extra entry
    // is labelled "not after success".
    std::string out;
    for (const auto& [name, line] : got) {
        auto found = wanted.find(name);
        if (found == wanted.end() || found->second != line)
            out +=
                "\n  " + name + ": " + line + (found == wanted.end() ? " (not after success)" : " vs " + found->second);
    }
    for (const auto& [name, line] : wanted)
        if (got.count(name) == 0) out += "\n  " + name + ": missing";
    return out;
}

bool Under(const std::string& path, const std::string& top) {
    // Starts-with test on whole components: rfind at position 0 matches only a prefix, and the
    // appended "/" keeps "h/srcx" from counting as under "h/src".
    return path == top || path.rfind(top + "/", 0) == 0;
}

// Where a run's objects lie: "h/..." below the temporary folder, "t/..." on another device (a tmpfs), "r/..." on
// a read-only file system and "f/..." on a full one, each below a folder of the run's own.
class Scene {
public:
    explicit Scene(std::map<char, std::string> roots) : fRoots(std::move(roots)) {}
    // The first character picks the root and the rest is appended, so "h/src" becomes the h root
    // followed by "/src". A character with no root makes at() throw.
    std::string P(const std::string& relative) const { return fRoots.at(relative[0]) + relative.substr(1); }
    // ASSERT in a void helper returns only from the helper; the test goes on to its next step.
    void Folder(const std::string& relative) const { ASSERT_EQ(::mkdir(P(relative).c_str(), 0755), 0) << relative; }
    void File(const std::string& relative, const std::string& content) const {
        std::FILE* file = std::fopen(P(relative).c_str(), "wb");
        ASSERT_NE(file, nullptr) << relative;
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        // The mode is set after writing, so the umask cannot make file modes differ between
        // scenes.
        ASSERT_EQ(::chmod(P(relative).c_str(), 0644), 0);
    }
    void Link(const std::string& relative, const std::string& target) const {
        ASSERT_EQ(::symlink(P(target).c_str(), P(relative).c_str()), 0) << relative;
    }
    // An extended attribute user.kind, which copies and saves carry and so call the setxattr seam for. Where the file
    // system keeps none, the scene goes without and a note says so once.
    void Attribute(const std::string& relative, const std::string& value) const {
        if (::setxattr(P(relative).c_str(), "user.kind", value.data(), value.size(), 0) == 0) return;
        ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << relative << ": " << std::strerror(errno);
        // Static, so the note is printed at most once per process, across all scenes and rows.
        static bool sNoted = false;
        if (!std::exchange(sNoted, true))
            std::printf("[ NOTE     ] %s takes no user.* attributes: the sweep's scenes go without\n",
                        P(relative).c_str());
    }
    // A small tree: a file, a hidden folder, a link and a sub-folder, and a file and a folder whose names are not
    // UTF-8; the top folder and a file carry an attribute.
    void Source(const std::string& relative) const {
        Folder(relative);
        Attribute(relative, "top");
        Folder(relative + "/sub");
        File(relative + "/sub/f", "f");
        Attribute(relative + "/sub/f", "file");
        File(relative + "/top", "top");
        Link(relative + "/link", relative + "/sub/f");
        Folder(relative + "/.hidden");
        File(relative + "/.hidden/h", "h");
        File(relative + "/report\xe9.txt", "r");
        Folder(relative + "/d\xff");
        File(relative + "/d\xff/a\xed\xa0\x80", "a");
    }
    const std::map<char, std::string>& Roots() const { return fRoots; }

private:
    std::map<char, std::string> fRoots; // each ends without '/'
};

// One operation of the sweep. build lays out a fresh scene, and run performs the operation on it
// and answers its VError.
struct Row {
    const char* name;
    std::function<void(const Scene&)> build;
    std::function<VError(const Scene&)> run;
    // Compared whole: as before or as after the success.
    std::vector<std::string> watched;
    // Compared entry by entry, each as before or as after the success (a merge may stop between entries).
    std::vector<std::string> merged = {};
    // Not compared (texts that hold the moment, such as a Trash record).
    std::vector<std::string> ignored = {};
};

// Each of h, t, f and r lives below the fixture's root.
class DiskChangeFaultsTest : public test::TempTree {
protected:
    void TearDown() override {
        // Faults are reset before the tree is removed, so an armed fault can never fail the
        // fixture's own cleanup calls.
        XPosixFaults::Reset();
        TempTree::TearDown();
    }

    // The run folders of every root, made empty.
    Scene NewScene(const std::string& id) {
        // h, t and f each get an emptied "id" folder. r is the read-only mount itself, shared by
        // every scene and never cleared, since it cannot be written.
        std::map<char, std::string> roots;
        for (char root : {'h', 't', 'f'}) {
            const std::string top = P(std::string(1, root)) + "/" + id;
            std::filesystem::remove_all(top);
            std::filesystem::create_directory(top);
            roots[root] = top;
        }
        roots['r'] = P("r");
        return Scene(roots);
    }
    static void Clear(const Scene& scene) {
        for (const auto& [root, top] : scene.Roots())
            if (root != 'r') std::filesystem::remove_all(top);
    }
    // Merges the trees of all roots under keys prefixed by the root letter. A root's own top is
    // keyed by the letter alone, for example "h", with "h/sub/f" below it.
    static Tree Everything(const Scene& scene) {
        Tree all;
        for (const auto& [root, top] : scene.Roots())
            for (auto& [name, line] : Describe(top))
                all[std::string(1, root) + (name.empty() ? "" : "/" + name)] = line;
        return all;
    }

    // Runs the row once without a fault, then once for each seam call n failing with error, until a run makes
    // fewer than n calls. Answers the runs made. With freshTimes, the row writes new content whose time is the
    // moment of the run: times are then settled after each run, and contents compared.
    int RunRow(const Row& row, int error, bool freshTimes = false) {
        auto settle = [&](const Scene& scene) {
            if (!freshTimes) return;
            for (const std::string& top : row.watched)
                FixTimes(scene.P(top));
        };
        // The reference run has no fault armed, and its final state becomes the "success" that
        // every faulted run may also end in.
        Scene reference = NewScene("run");
        row.build(reference);
        // Times are fixed across every root, not just the run folders, so the trees described
        // before and after compare alike.
        FixTimes(P("h"));
        FixTimes(P("t"));
        FixTimes(P("f"));
        const Tree before = Everything(reference);
        {
            StErrorContextInstaller quiet(false, true);
            (void)row.run(reference);
        }
        settle(reference);
        const Tree success = Everything(reference);
        Clear(reference);
        int runs = 0;
        // Run n arms call n to fail with error. The call count is read before Reset, because Reset
        // clears it.
        for (int n = 1;; ++n) {
            Scene scene = NewScene("run");
            row.build(scene);
            FixTimes(P("h"));
            FixTimes(P("t"));
            FixTimes(P("f"));
            // Every scene must be built identical to the reference, otherwise the before and
            // success trees would not describe it.
            EXPECT_EQ(Everything(scene), before) << row.name;
            VError result;
            int calls;
            {
                StErrorContextInstaller quiet(false, true);
                XPosixFaults::Arm(XPosixFaults::kAnyCall, error, n);
                result = row.run(scene);
                calls = XPosixFaults::Calls(XPosixFaults::kAnyCall);
                XPosixFaults::Reset();
            }
            settle(scene);
            ++runs;
            const Tree after = Everything(scene);
            Check(row, before, success, after, result, n, error);
            Clear(scene);
            // Fewer than n calls means the fault never fired. That run must then match the
            // reference success exactly, and no later n can fire either.
            if (calls < n) {
                // Deterministic: the run the fault never reached ends as the reference did.
                Check(row, success, success, after, VE_OK, n, error);
                break;
            }
            // A bound on runs, so an operation whose call count keeps growing ends the sweep with
            // a failure instead of looping.
            if (n > 10000) {
                ADD_FAILURE() << row.name << ": no end to its calls";
                break;
            }
        }
        return runs;
    }

    void Check(const Row& row, const Tree& before, const Tree& success, const Tree& after, VError result, int n,
               int error) {
        const std::string where = std::string(row.name) + ", call " + std::to_string(n) + " failing with errno " +
                                  std::to_string(error) + " (result " + std::to_string(result) + ")";
        // Keeps only the entries at or under top, so each watched tree is compared as a whole.
        auto part = [](const Tree& tree, const std::string& top) {
            Tree out;
            for (const auto& [name, line] : tree)
                if (Under(name, top)) out[name] = line;
            return out;
        };
        for (const std::string& top : row.watched) {
            const Tree now = part(after, top);
            EXPECT_TRUE(now == part(before, top) || now == part(success, top))
                << where << ": " << top << Difference(now, part(success, top));
        }
        bool leftOver = false;
        std::set<std::string> names;
        // The union of names from all three trees, so entries that appeared, vanished or changed
        // are each examined.
        for (const Tree* tree : {&before, &success, &after})
            for (const auto& [name, line] : *tree)
                names.insert(name);
        for (const std::string& name : names) {
            auto covered = [&](const std::vector<std::string>& tops) {
                for (const std::string& top : tops)
                    if (Under(name, top)) return true;
                return false;
            };
            // Watched names were judged whole above, and ignored names are not judged at all.
            if (covered(row.watched) || covered(row.ignored)) continue;
            auto state = [&](const Tree& tree) {
                auto found = tree.find(name);
                return found == tree.end() ? std::string("<absent>") : found->second;
            };
            // A merged entry may independently be as before or as after success, since a merge or
            // delete can stop between entries.
            if (covered(row.merged)) {
                EXPECT_TRUE(state(after) == state(before) || state(after) == state(success)) << where << ": " << name;
                continue;
            }
            // Outside what the operation works on, nothing that was there goes or changes.
            if (before.count(name) != 0) {
                EXPECT_EQ(state(after), state(before)) << where << ": " << name;
            } else if (after.count(name) != 0 && success.count(name) == 0) {
                // Left beside the target: allowed only when the operation said it failed.
                EXPECT_NE(result, VE_OK) << where << ": left " << name;
                // Only the first leftover of each row is printed, but every run with one is
                // counted.
                if (fLeftOverRows.insert(row.name).second)
                    std::printf("[ LEFT     ] %s: %s\n", where.c_str(), name.c_str());
                leftOver = true;
            }
        }
        // Counts runs, not entries: a run with several leftovers adds one.
        if (leftOver) ++fLeftOvers;
    }

    int fLeftOvers = 0;
    std::set<std::string> fLeftOverRows;
    test::StTestProcess fProcess;
};

std::vector<Row> FileRows() {
    // Both factories capture the paths by value, so the returned run lambdas outlive this call.
    // The paths are string literals.
    auto copyTo = [](const char* source, const char* target, FileCopyOptions options) {
        return [=](const Scene& s) { return FileAt(s.P(source))->CopyTo(FilePathAt(s.P(target)), nullptr, options); };
    };
    auto moveTo = [](const char* source, const char* target, FileCopyOptions options) {
        return [=](const Scene& s) { return FileAt(s.P(source))->Move(FilePathAt(s.P(target)), nullptr, options); };
    };
    // keep.txt is never watched, so any change to it through a link or a stray write fails the
    // check.
    auto sourceAndDest = [](const Scene& s) {
        s.File("h/src.txt", "source");
        s.Folder("h/dest");
        s.Folder("t/dest");
        s.File("h/keep.txt", "keep");
    };
    // Adds existing targets on both devices and a link in dest that points at keep.txt.
    auto withTargets = [=](const Scene& s) {
        sourceAndDest(s);
        s.File("h/dest/new.txt", "old");
        s.File("t/dest/new.txt", "old");
        s.Link("h/dest/link.txt", "h/keep.txt");
    };
    auto withBytes = [=](const Scene& s) {
        sourceAndDest(s);
        s.File("h/n\xe9.txt", "bytes");
    };
    return {
        {"file copy", sourceAndDest, copyTo("h/src.txt", "h/dest/new.txt", FCP_DEFAULT), {"h/src.txt", "h/dest"}},
        {"file copy replacing",
         withTargets,
         copyTo("h/src.txt", "h/dest/new.txt", FCP_OVERWRITE),
         {"h/src.txt", "h/dest/new.txt"}},
        {"file copy replacing a link",
         withTargets,
         copyTo("h/src.txt", "h/dest/link.txt", FCP_OVERWRITE),
         {"h/src.txt", "h/dest/link.txt"}},
        {"file copy of a link",
         [=](const Scene& s) {
             sourceAndDest(s);
             s.Link("h/alias.txt", "h/keep.txt");
         },
         copyTo("h/alias.txt", "h/dest/new.txt", FCP_DEFAULT),
         {"h/alias.txt", "h/dest"}},
        {"file move", sourceAndDest, moveTo("h/src.txt", "h/dest/new.txt", FCP_DEFAULT), {"h/src.txt", "h/dest"}},
        {"file move across devices",
         sourceAndDest,
         moveTo("h/src.txt", "t/dest/new.txt", FCP_DEFAULT),
         {"h/src.txt", "t/dest"}},
        {"file move replacing across devices",
         withTargets,
         moveTo("h/src.txt", "t/dest/new.txt", FCP_OVERWRITE),
         {"h/src.txt", "t/dest/new.txt"}},
        {"file rename",
         sourceAndDest,
         [](const Scene& s) { return FileAt(s.P("h/src.txt"))->Rename(VString("renamed.txt"), nullptr); },
         {"h/src.txt", "h/renamed.txt"}},
        {"file copy of a name that is not UTF-8",
         withBytes,
         copyTo("h/n\xe9.txt", "h/dest/n\xff.txt", FCP_DEFAULT),
         {"h/n\xe9.txt", "h/dest"}},
        {"file move across devices of a name that is not UTF-8",
         withBytes,
         moveTo("h/n\xe9.txt", "t/dest/n\xff.txt", FCP_DEFAULT),
         {"h/n\xe9.txt", "t/dest"}},
        {"file rename to a name that is not UTF-8",
         withBytes,
         [](const Scene& s) { return FileAt(s.P("h/n\xe9.txt"))->Rename(Text("n\xfe.txt"), nullptr); },
         {"h/n\xe9.txt", "h/n\xfe.txt"}},
        {"file delete",
         sourceAndDest,
         [](const Scene& s) { return FileAt(s.P("h/src.txt"))->Delete(); },
         {"h/src.txt"}},
        {"file delete of a link",
         withTargets,
         [](const Scene& s) { return FileAt(s.P("h/dest/link.txt"))->Delete(); },
         {"h/dest/link.txt"}},
        {"link made over a file",
         withTargets,
         [](const Scene& s) {
             return FileAt(s.P("h/dest/new.txt"))->MAC_CreateSymbolicLink(FilePathAt(s.P("h/keep.txt")), false);
         },
         {"h/dest/new.txt"}},
    };
}

std::vector<Row> FolderRows() {
    // Copies source into destination under the name "src", matching the watched "dest/src" trees.
    auto copy = [](const char* source, const char* destination, uint32 options) {
        return [=](const Scene& s) {
            return FolderAt(s.P(source))->CopyTo(*FolderAt(s.P(destination)), VString("src"), nullptr, options);
        };
    };
    auto move = [](const char* source, const char* destination) {
        return [=](const Scene& s) { return FolderAt(s.P(source))->Move(*FolderAt(s.P(destination)), nullptr); };
    };
    auto plain = [](const Scene& s) {
        s.Source("h/src");
        s.Folder("h/dest");
        s.Folder("t/dest");
        s.Folder("h/keep");
        s.File("h/keep/k", "k");
    };
    // Stale targets in h and t hold a file the source lacks and a "top" that differs from it.
    // h/linked/src is a link to h/keep, whose contents must survive any replace.
    auto withTargets = [=](const Scene& s) {
        plain(s);
        for (const char* root : {"h", "t"}) {
            s.Folder(std::string(root) + "/dest/src");
            s.File(std::string(root) + "/dest/src/stale", "old");
            s.File(std::string(root) + "/dest/src/top", "old top");
        }
        s.Folder("h/linked");
        s.Link("h/linked/src", "h/keep");
    };
    return {
        {"folder create", plain, [](const Scene& s) { return FolderAt(s.P("h/a/b/c"))->CreateRecursive(); }, {"h/a"}},
        {"folder copy", plain, copy("h/src", "h/dest", FOLDER_COPY_DEFAULT), {"h/src"}, {"h/dest"}},
        {"folder copy merging", withTargets, copy("h/src", "h/dest", FOLDER_COPY_DEFAULT), {"h/src"}, {"h/dest"}},
        {"folder copy replacing nothing", plain, copy("h/src", "h/dest", FOLDER_COPY_REPLACE), {"h/src", "h/dest/src"}},
        {"folder copy replacing", withTargets, copy("h/src", "h/dest", FOLDER_COPY_REPLACE), {"h/src", "h/dest/src"}},
        {"folder copy replacing a link",
         withTargets,
         copy("h/src", "h/linked", FOLDER_COPY_REPLACE),
         {"h/src", "h/linked/src"}},
        {"folder copy replacing from a link",
         [=](const Scene& s) {
             withTargets(s);
             s.Link("h/alias", "h/src");
         },
         [](const Scene& s) {
             return FolderAt(s.P("h/alias"))
                 ->CopyTo(*FolderAt(s.P("h/dest")), VString("src"), nullptr, FOLDER_COPY_REPLACE);
         },
         {"h/src", "h/alias", "h/dest/src"}},
        {"folder copy replacing across devices",
         withTargets,
         copy("h/src", "t/dest", FOLDER_COPY_REPLACE),
         {"h/src", "t/dest/src"}},
        {"folder copy replacing in a read-only file system",
         plain,
         copy("h/src", "r/dest", FOLDER_COPY_REPLACE),
         {"h/src", "r/dest/src"}},
        {"folder copy replacing in a full file system",
         [=](const Scene& s) {
             plain(s);
             // 320 KiB is more than the 256k file system f can hold, so this copy runs out of
             // space.
             s.File("h/src/big", std::string(320 * 1024, 'b'));
             s.Folder("f/dest");
             s.Folder("f/dest/src");
             s.File("f/dest/src/old", "old");
         },
         copy("h/src", "f/dest", FOLDER_COPY_REPLACE),
         {"h/src", "f/dest/src"}},
        {"folder move", plain, move("h/src", "h/dest"), {"h/src", "h/dest/src"}},
        {"folder move across devices", plain, move("h/src", "t/dest"), {"h/src", "t/dest/src"}},
        {"folder move across devices onto a folder", withTargets, move("h/src", "t/dest"), {"h/src", "t/dest/src"}},
        {"folder rename",
         plain,
         [](const Scene& s) { return FolderAt(s.P("h/src"))->Rename(VString("new"), nullptr); },
         {"h/src", "h/new"}},
        {"folder delete", plain, [](const Scene& s) { return FolderAt(s.P("h/src"))->Delete(true); }, {}, {"h/src"}},
        {"folder contents delete",
         plain,
         [](const Scene& s) { return FolderAt(s.P("h/src"))->DeleteContents(true); },
         {},
         {"h/src"}},
        {"folder delete of a link",
         withTargets,
         [](const Scene& s) { return FolderAt(s.P("h/linked/src"))->Delete(true); },
         {"h/linked/src"}},
        {"folder forced delete",
         plain,
         [](const Scene& s) { return FolderAt(s.P("h/src"))->DeleteForced(); },
         {},
         {"h/src"}},
        {"folder move to Trash",
         [=](const Scene& s) {
             plain(s);
             s.Folder("h/data");
             ::setenv("XDG_DATA_HOME", s.P("h/data").c_str(), 1);
         },
         [](const Scene& s) { return FolderAt(s.P("h/src"))->MoveToTrash(); },
         {"h/src"},
         {"h/data/Trash/files"},
         {"h/data/Trash/info"}},
        {"folder move to Trash across devices",
         [=](const Scene& s) {
             plain(s);
             s.Source("t/src");
             // The volume's top takes no trash: the home trash on the other device gets a copy.
             const std::string top = s.Roots().at('t').substr(0, s.Roots().at('t').rfind('/'));
             if (std::FILE* file = std::fopen((top + "/.Trash-" + std::to_string(::getuid())).c_str(), "wb"))
                 std::fclose(file);
             s.Folder("h/data");
             ::setenv("XDG_DATA_HOME", s.P("h/data").c_str(), 1);
         },
         [](const Scene& s) { return FolderAt(s.P("t/src"))->MoveToTrash(); },
         {},
         {"t/src", "h/data/Trash/files"},
         {"h/data/Trash/info"}},
    };
}

// The mounts the rows need: another device, a read-only file system holding a target, a full one.
class StRowMounts {
public:
    // Sizes: 4m for the other device and 256k each for the read-only and full file systems.
    // r/dest/src/old is written before the remount, since afterwards nothing can be.
    explicit StRowMounts(const std::string& root)
        : fOther(root + "/t", "4m"), fReadOnly(root + "/r", "256k"), fFull(root + "/f", "256k") {
        if (!fReadOnly.Mounted()) return;
        ::mkdir((root + "/r/dest").c_str(), 0755);
        ::mkdir((root + "/r/dest/src").c_str(), 0755);
        if (std::FILE* file = std::fopen((root + "/r/dest/src/old").c_str(), "wb")) std::fclose(file);
        // Only a remount that succeeds marks r as read-only. An r that mounted but stayed writable
        // makes AllMounted false.
        fReadOnlyMade = ::mount(nullptr, (root + "/r").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    const test::StTmpfsMount& Missing() const {
        // Answers fOther if it is unmounted, otherwise fReadOnly if it is unmounted, otherwise
        // fFull.
        if (!fOther.Mounted()) return fOther;
        return fReadOnly.Mounted() ? fFull : fReadOnly;
    }
    bool AllMounted() const { return fOther.Mounted() && fReadOnly.Mounted() && fFull.Mounted() && fReadOnlyMade; }

private:
    test::StTmpfsMount fOther;
    test::StTmpfsMount fReadOnly;
    test::StTmpfsMount fFull;
    bool fReadOnlyMade = false;
};

TEST_F(DiskChangeFaultsTest, EveryFailedCallLeavesSourceAndTargetWholeAndNothingElseGone) {
    // h is created before the mounts, alongside the t, r and f folders below the fixture's root.
    Folder("h");
    StRowMounts mounts(fRoot);
    if (!mounts.AllMounted()) VELA_REQUIRE_MOUNT(mounts.Missing());
    // The trash rows set XDG_DATA_HOME, so its value or its absence is saved here and put back
    // after the sweep.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const std::string savedDataHome = dataHome != nullptr ? dataHome : "";
    int runs = 0;
    std::vector<Row> rows = FileRows();
    for (Row& row : FolderRows())
        rows.push_back(std::move(row));
    for (const Row& row : rows)
        for (int error : {EIO, EINVAL})
            runs += RunRow(row, error);
    if (dataHome != nullptr)
        ::setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    std::printf("[ RUNS     ] %zu operations, %d runs, %d runs left an object beside a failed operation\n", rows.size(),
                runs, fLeftOvers);
    // Each row and errno pair makes at least one run, so more than twice the row count shows at
    // least one sweep reached a faulted call.
    EXPECT_GT(runs, int(rows.size()) * 2);
}

// Whole-file saves: the file holds its old content or the new one, never a part of either.
std::vector<Row> SaveRows() {
    // The attribute makes saves carry user.kind and so call the setxattr seam. The link points out
    // of dest at keep.txt.
    auto existing = [](const Scene& s) {
        s.Folder("h/dest");
        s.File("h/dest/file.txt", "the old content");
        s.Attribute("h/dest/file.txt", "saved");
        s.File("h/keep.txt", "keep");
        s.Link("h/dest/link.txt", "h/keep.txt");
    };
    auto stream = [](const char* target) {
        // Writes 15 bytes, the length of "the new content", and always closes. A write error is
        // answered before a close error.
        return [=](const Scene& s) {
            VRefPtr<VFile> file = FileAt(s.P(target));
            VFileStream out(file.Get());
            VError error = out.OpenWriting();
            if (error == VE_OK) error = out.PutData("the new content", 15);
            const VError closed = out.CloseWriting();
            return error != VE_OK ? error : closed;
        };
    };
    return {
        {"file set content",
         existing,
         [](const Scene& s) { return FileAt(s.P("h/dest/file.txt"))->SetContent("the new content", 15); },
         {"h/dest/file.txt"}},
        {"file save",
         existing,
         [](const Scene& s) { return FileAt(s.P("h/dest/file.txt"))->SetContentAsString(VString("the new content")); },
         {"h/dest/file.txt"}},
        {"file set content through a link",
         existing,
         [](const Scene& s) { return FileAt(s.P("h/dest/link.txt"))->SetContent("the new content", 15); },
         {"h/dest/link.txt", "h/keep.txt"}},
        {"stream write and close", existing, stream("h/dest/file.txt"), {"h/dest/file.txt"}},
        {"file save in place for an attribute the new file is refused",
         existing,
         [](const Scene& s) {
             // Armed by name, so the sweep's own failure never falls on it.
             struct stat before, after;
             // The inode is taken before the save, so a successful result can be checked to have
             // written into the same file rather than a new one.
             EXPECT_EQ(::lstat(s.P("h/dest/file.txt").c_str(), &before), 0);
             XPosixFaults::Arm("setxattr", EPERM, 1, 1 << 30);
             // Runs while setxattr is armed by name to fail with EPERM; the Arm with error 0 that
             // follows ends that before the row returns.
             const VError result = FileAt(s.P("h/dest/file.txt"))->SetContent("the new content", 15);
             XPosixFaults::Arm("setxattr", 0, 1, 0);
             if (result == VE_OK && ::lstat(s.P("h/dest/file.txt").c_str(), &after) == 0) {
                 EXPECT_EQ(after.st_ino, before.st_ino) << "saved into the file itself";
             }
             return result;
         },
         {"h/dest/file.txt"}},
        {"file create replacing a link",
         existing,
         [](const Scene& s) { return FileAt(s.P("h/dest/link.txt"))->Create(FO_OVERWRITE); },
         {"h/dest/link.txt"}},
        {"file save in place by a user who cannot give the owner",
         [](const Scene& s) {
             // The folder is open to everyone and the file, owned by uid 1234 and mode 0666, may
             // be written by any user.
             s.Folder("h/shared");
             ASSERT_EQ(::chmod(s.P("h/shared").c_str(), 0777), 0);
             s.File("h/shared/file.txt", "the old content");
             ASSERT_EQ(::chown(s.P("h/shared/file.txt").c_str(), 1234, 1234), 0);
             ASSERT_EQ(::chmod(s.P("h/shared/file.txt").c_str(), 0666), 0);
         },
         [](const Scene& s) {
             // This thread's file rights become those of "nobody", which may write the file but not own a new one.
             (void)::setfsgid(65534);
             (void)::setfsuid(65534);
             // Runs while this thread's file-system uid and gid are 65534; both are set back to 0
             // afterwards.
             const VError result = FileAt(s.P("h/shared/file.txt"))->SetContent("the new content", 15);
             (void)::setfsuid(0);
             (void)::setfsgid(0);
             return result;
         },
         {"h/shared/file.txt"}},
    };
}

// freshTimes is set because each save writes new content stamped at the moment of the run; times
// are settled after every run before the trees are compared.
TEST_F(DiskChangeFaultsTest, EveryFailedCallOfAWholeFileSaveLeavesTheOldContentOrTheNew) {
    Folder("h");
    StRowMounts mounts(fRoot);
    if (!mounts.AllMounted()) VELA_REQUIRE_MOUNT(mounts.Missing());
    int runs = 0;
    const std::vector<Row> rows = SaveRows();
    for (const Row& row : rows)
        for (int error : {EIO, EINVAL})
            runs += RunRow(row, error, true);
    std::printf("[ RUNS     ] %zu saves, %d runs\n", rows.size(), runs);
    EXPECT_GT(runs, int(rows.size()) * 2);
}

} // namespace
} // namespace vela
