// load and save against hostile paths and files: embedded NUL bytes, long
// names, read-only directories and files, a full file system, links, special
// files, modes and owners. Saves that need a plain user's rights or a full
// file system run in a child process (root drops to an unprivileged user
// there; a file size limit stands for the full disk).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "velkin/velkin.hpp"

namespace {

namespace fs = std::filesystem;
using velkin_test::file_text;
using velkin_test::put_file;

constexpr uid_t plain_uid = 65534;  // "nobody"
constexpr gid_t plain_gid = 65534;
// Read once before main, in the test process. A forked child inherits the value, so set_up_child
// still knows it started as root when it decides whether there are rights to give up.
const bool is_root = ::geteuid() == 0;

// Uses lstat, so a symbolic link is described itself and not what it points to. On failure the
// expectation is recorded and the zeroed struct is returned, so callers go on with mode 0 and
// inode 0.
struct stat status_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

// The mask drops the file type bits and keeps the permissions with the set-user-ID, set-group-ID
// and sticky bits, so a regular file of st_mode 0100644 gives 0644.
mode_t mode_of(const fs::path& p) { return status_of(p).st_mode & 07777; }

// Modes are compared as text so that a failed expectation shows "0644" and not the decimal 420.
// Values from mode_of need four digits and the closing NUL, which fits the eight bytes.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// A string descriptor whose JSON text is far longer than the file size limit
// of the children below.
velkin::Json_string_descriptor big_document() {
    // With its two quotes the JSON text takes 100002 bytes, against a limit of 4096 in the tests
    // that use it.
    return velkin::Json_string_descriptor(std::string(100000, 'y'));
}

// How a save in a child process ended.
enum class Ended { saved, refused, threw, stopped_at_size_limit, other };

// Lets the tests compare outcomes with EXPECT_STREQ, so a failure prints words and not enumerator
// numbers. Without a default case, a compiler can warn when a new enumerator is left out.
const char* name_of(Ended e) {
    switch (e) {
        case Ended::saved: return "saved";
        case Ended::refused: return "refused";
        case Ended::threw: return "threw";
        case Ended::stopped_at_size_limit: return "stopped at the size limit";
        case Ended::other: return "other";
    }
    return "?";
}

// How the child is set up before it saves.
struct Child_setup {
    bool as_plain_user = false;  // root gives up its rights: permissions apply
    // RLIM_INFINITY means that setrlimit is not called at all.
    rlim_t size_limit = RLIM_INFINITY;
    // When false, the signal is ignored and a write past the limit fails like any other failed
    // write, so save gets the chance to clean up and return false.
    bool stop_at_size_limit = false;  // end as the limit is passed, leaving files as they are
    mode_t umask = 022;
};

// Exit statuses of the child, 10 to 13. They start at 10 to stay apart from 0 and from 1, with
// which set_up_child reports that the setup itself failed.
enum Child_status { saved_status = 10, refused_status, threw_status, size_limit_status };

// Runs inside a signal handler, where _exit is permitted and exit is not. No destructor or cleanup
// code runs, so a half-written file stays on disk for the test to look at.
void leave_at_size_limit(int) { ::_exit(size_limit_status); }

// Runs in the forked child only, since it changes the umask, signal handling, limits and user of
// the whole process for good. A step that is checked and fails ends the child with status 1, which
// save_in_child turns into Ended::other.
void set_up_child(const Child_setup& setup) {
    ::umask(setup.umask);
    // By default SIGXFSZ kills the process. Ignored, it leaves the write to fail with EFBIG, which
    // stands in for the error of a full disk.
    struct sigaction action {};
    action.sa_handler = setup.stop_at_size_limit ? leave_at_size_limit : SIG_IGN;
    ::sigaction(SIGXFSZ, &action, nullptr);
    if (setup.size_limit != RLIM_INFINITY) {
        // Soft and hard limit are both lowered, which any user may do. The limit holds for root as
        // well, so the full disk cases need no change of user.
        struct rlimit limit {setup.size_limit, setup.size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(1);
    }
    if (setup.as_plain_user && is_root) {
        // The order matters: setgroups and setgid need root's rights, which setuid gives up for
        // real, effective and saved user alike. With setuid first, the group calls would fail and
        // the child would exit with 1.
        if (::setgroups(0, nullptr) != 0 || ::setgid(plain_gid) != 0 || ::setuid(plain_uid) != 0)
            ::_exit(1);
    }
}

// Saves in a forked copy of the process, so the limits and lost rights never reach the test
// process. The parent learns the outcome from the exit status alone and the effects from the
// files.
Ended save_in_child(const velkin::Json_descriptor& d, const fs::path& path,
                    const Child_setup& setup) {
    // The child must leave through _exit on every path. Returning or calling exit would run the
    // rest of the tests or the exit handlers a second time in the copy.
    pid_t pid = ::fork();
    if (pid == 0) {
        set_up_child(setup);
        try {
            ::_exit(d.save(path.string()) ? saved_status : refused_status);
        } catch (...) {
            ::_exit(threw_status);
        }
    }
    int status = 0;
    // A failed fork, a failed wait and a child killed by a signal all count as "other", as does an
    // exit status outside the four below, such as the 1 of a failed setup.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return Ended::other;
    switch (WEXITSTATUS(status)) {
        case saved_status: return Ended::saved;
        case refused_status: return Ended::refused;
        case threw_status: return Ended::threw;
        case size_limit_status: return Ended::stopped_at_size_limit;
    }
    return Ended::other;
}

class File_io : public velkin_test::Temporary_folder {
protected:
    void SetUp() override {
        Temporary_folder::SetUp();
        // When root runs the tests it owns the folder, so the plain user is among the "others" and
        // needs their read and search bits.
        fs::permissions(dir_, fs::perms(0755));  // the plain user of the children may enter
    }
    // Makes `p` belong to the plain user of the children (already so when not root).
    static void give_to_plain_user(const fs::path& p) {
        // Chown to another user takes root. A failed ASSERT here leaves only this helper, not the
        // calling test, which goes on with the failure recorded.
        if (is_root) {
            ASSERT_EQ(::lchown(p.c_str(), plain_uid, plain_gid), 0) << p;
        }
    }
};

// ------------------------------------------------------------ embedded NUL

TEST_F(File_io, APathWithAnEmbeddedNulIsRefusedBeforeAnyFileIsTouched) {
    put_file(at("victim.json"), "old");
    const std::string dir = dir_.string();
    // The lengths are given because a string built from a bare literal would end at the first NUL.
    // "/victim.json" has 12 characters, so 13 takes in the NUL and 17 also the ".txt" after it.
    // Passed on as a C string, the first two would name victim.json itself and the third would be
    // empty.
    const std::string paths[] = {
        dir + std::string("/victim.json\0.txt", 17),
        dir + std::string("/victim.json\0", 13),
        std::string("\0", 1) + dir + "/victim.json",
    };
    velkin::Json_int_descriptor seven(7);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        for (bool saving : {true, false}) {
            try {
                // Both calls must throw before returning, so the result is dropped and the next
                // line records a failure. An exception of another type is not caught here and
                // fails the test.
                saving ? seven.save(path) : seven.load(path);
                ADD_FAILURE() << (saving ? "save" : "load") << " accepted the path";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "embedded null byte");
            }
        }
        // A path cut at its NUL would show up here: a save would have put 7 into the victim.
        EXPECT_EQ(file_text(at("victim.json")), "old");
        EXPECT_EQ(seven.value, 7);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"victim.json"});
}

// ------------------------------------------------------------ long names

// Names up to the longest a directory entry may have; a temporary name made
// longer than its target's would not fit beside the longest ones.
const std::size_t long_name_lengths[] = {200, 235, 250, 255};

TEST_F(File_io, AFileWithALongNameIsReplacedByANewFile) {
    for (std::size_t length : long_name_lengths) {
        SCOPED_TRACE(length);
        // The ending takes 5 characters, so a length of 255 gives 250 times "n" and ".json".
        const std::string name = std::string(length - 5, 'n') + ".json";
        put_file(at(name), "old");
        // The old file still exists while its replacement is written, so the two cannot share an
        // inode number. A changed number therefore tells a rename from a write in place.
        const ino_t before = status_of(at(name)).st_ino;
        ASSERT_TRUE(velkin::Json_int_descriptor(7).save(at(name).string()));
        EXPECT_EQ(file_text(at(name)), "7");
        EXPECT_NE(status_of(at(name)).st_ino, before);  // written beside, then renamed
        EXPECT_EQ(entries(), std::vector<std::string>{name});
        fs::remove(at(name));
    }
}

TEST_F(File_io, AFailedSaveKeepsTheContentOfAFileWithALongName) {
    for (std::size_t length : long_name_lengths) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 5, 'n') + ".json";
        put_file(at(name), "old");
        // The signal stays ignored, so the child sees a failed write and must report "refused".
        // The directory listing below then shows whether it removed its temporary file.
        Child_setup full_disk;
        full_disk.size_limit = 4096;
        EXPECT_STREQ(name_of(save_in_child(big_document(), at(name), full_disk)), "refused");
        EXPECT_EQ(file_text(at(name)), "old");
        EXPECT_EQ(entries(), std::vector<std::string>{name});
        fs::remove(at(name));
    }
}

// ------------------------------------------------------------ a plain user's rights

struct Rights_case {
    const char* name;
    mode_t dir_mode;
    mode_t file_mode;
    bool fills_the_disk;
    // The expected text from name_of.
    const char* ended;
    bool content_replaced;
};

// A directory that is not writable leaves no room for a temporary file: the
// file is then written in place, but only once its new size is reserved.
const Rights_case rights_cases[] = {
    {"read-only directory", 0555, 0644, false, "saved", true},
    {"read-only directory, full disk", 0555, 0644, true, "refused", false},
    {"writable directory, full disk", 0755, 0644, true, "refused", false},
    {"read-only file", 0755, 0444, false, "refused", false},
    {"read-only file in a read-only directory", 0555, 0444, false, "refused", false},
    {"unreadable but writable file", 0755, 0200, false, "saved", true},
};

TEST_F(File_io, APlainUserSavesWhereOpenForWritingWouldAndNeverLosesTheOldContent) {
    for (const Rights_case& c : rights_cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a directory named after it, so cases cannot disturb one another and
        // nothing has to be cleared in between.
        const fs::path sub = at(c.name);
        fs::create_directory(sub);
        // The file has to be made before the directory loses its write permission below, or a test
        // run without root could not create it.
        put_file(sub / "f.json", "\"old\"");
        give_to_plain_user(sub);
        give_to_plain_user(sub / "f.json");
        fs::permissions(sub / "f.json", fs::perms(c.file_mode));
        fs::permissions(sub, fs::perms(c.dir_mode));
        Child_setup plain;
        plain.as_plain_user = true;
        if (c.fills_the_disk) plain.size_limit = 4096;
        const velkin::Json_string_descriptor doc =
            c.fills_the_disk ? big_document() : velkin::Json_string_descriptor("new");
        EXPECT_STREQ(name_of(save_in_child(doc, sub / "f.json", plain)), c.ended);
        EXPECT_EQ(entries(sub), std::vector<std::string>{"f.json"});
        // Checked before read permission is added below, which changes the mode.
        EXPECT_EQ(octal(mode_of(sub / "f.json")), octal(c.file_mode));
        EXPECT_EQ(status_of(sub / "f.json").st_uid, is_root ? plain_uid : ::geteuid());
        // Without root, the owner could not read the file of mode 0200 back to check its content.
        fs::permissions(sub / "f.json", fs::perms::owner_read, fs::perm_options::add);
        const std::string content = file_text(sub / "f.json");
        if (c.content_replaced) {
            EXPECT_TRUE(content == doc.to_json()) << content.size() << " bytes";
        } else {
            EXPECT_EQ(content, "\"old\"");
        }
    }
}

// ------------------------------------------------------------ links

struct Link_case {
    const char* name;
    // The save goes through the first link. A target that starts with "@/" is taken from the test
    // folder and made absolute; others are stored as written and resolve against the directory the
    // link is in.
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
    std::vector<std::string> directories;
    std::vector<std::string> files;  // existing, holding "old"
    std::string written;             // the file the text must land in; empty: save fails
};

// For example, "sub/a.json" pointing to "../b.json" must create b.json in the test folder: the
// target is resolved from sub, not from the working directory. A missing directory is not created,
// and a loop has no end to write to, so both expect a failed save.
const Link_case link_cases[] = {
    {"to a file", {{"link.json", "target.json"}}, {}, {"target.json"}, "target.json"},
    {"dangling", {{"link.json", "target.json"}}, {}, {}, "target.json"},
    {"dangling, into a directory", {{"link.json", "sub/new.json"}}, {"sub"}, {}, "sub/new.json"},
    {"dangling, absolute", {{"link.json", "@/abs.json"}}, {}, {}, "abs.json"},
    {"chain",
     {{"a.json", "b.json"}, {"b.json", "sub/c.json"}},
     {"sub"},
     {"sub/c.json"},
     "sub/c.json"},
    {"chain through a directory link",
     {{"a.json", "d/c.json"}, {"d", "sub"}},
     {"sub"},
     {},
     "sub/c.json"},
    {"relative to the link's own directory",
     {{"sub/a.json", "../b.json"}},
     {"sub"},
     {},
     "b.json"},
    {"dangling, into a missing directory", {{"link.json", "missing/x.json"}}, {}, {}, ""},
    {"loop", {{"a.json", "b.json"}, {"b.json", "a.json"}}, {}, {}, ""},
};

TEST_F(File_io, SaveWritesThroughSymlinksAndCreatesTheTargetOfADanglingOne) {
    for (const Link_case& c : link_cases) {
        SCOPED_TRACE(c.name);
        // Directories come first because files and links of the same case may lie inside them,
        // such as sub/c.json.
        for (const auto& d : c.directories) fs::create_directories(at(d));
        for (const auto& f : c.files) put_file(at(f), "old");
        for (const auto& [name, target] : c.links) {
            // Both characters of "@/" are dropped. With the slash kept, "/abs.json" would be an
            // absolute path and the / operator would discard dir_.
            std::string to = target[0] == '@' ? (dir_ / target.substr(2)).string() : target;
            fs::create_symlink(to, at(name));
        }
        const std::string saved_through = c.links.front().first;
        const bool saved = velkin::Json_int_descriptor(7).save(at(saved_through).string());
        EXPECT_EQ(saved, !c.written.empty());
        // symlink_status looks at the link itself. Had save renamed a new file over the link, it
        // would now be a regular file.
        for (const auto& link : c.links) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(at(link.first)))) << link.first;
        }
        if (!c.written.empty()) {
            EXPECT_EQ(file_text(at(c.written)), "7");
        }
        // The whole tree is compared, so a leftover temporary file fails the case in whichever
        // directory it lies.
        std::vector<std::string> expected;
        for (const auto& f : c.files) expected.push_back(f);
        for (const auto& d : c.directories) expected.push_back(d);
        for (const auto& link : c.links) expected.push_back(link.first);
        if (!c.written.empty()) expected.push_back(c.written);
        std::vector<std::string> found;
        // The iterator does not enter directory links by default, so sub/c.json is found once and
        // not again as d/c.json.
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            found.push_back(e.path().lexically_relative(dir_).string());
        std::sort(expected.begin(), expected.end());
        // A target that already existed is listed under both files and written. unique drops only
        // neighbours, hence the sort before it.
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
        // The cases share one folder and must leave it empty. remove_all deletes a link and not
        // what it points to.
        for (const auto& e : entries()) fs::remove_all(at(e));
    }
}

TEST_F(File_io, LoadOfASymlinkLoopIsFalse) {
    fs::create_symlink("b.json", at("a.json"));
    fs::create_symlink("a.json", at("b.json"));
    velkin::Json_int_descriptor seven(7);
    EXPECT_FALSE(seven.load(at("a.json").string()));
    EXPECT_EQ(seven.value, 7);
}

// A rename would give f.json a new inode and leave g.json with the old text, parting the two
// names. The same inode and a link count of 2 after the save show that they still belong together.
TEST_F(File_io, AFileWithSeveralLinksIsWrittenInPlace) {
    put_file(at("f.json"), "\"old\"");
    fs::create_hard_link(at("f.json"), at("g.json"));
    const ino_t inode = status_of(at("f.json")).st_ino;
    ASSERT_TRUE(velkin::Json_string_descriptor("new").save(at("f.json").string()));
    for (const char* name : {"f.json", "g.json"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(file_text(at(name)), "\"new\"");
        EXPECT_EQ(status_of(at(name)).st_ino, inode);
        EXPECT_EQ(status_of(at(name)).st_nlink, 2u);
    }
    // Shorter text: the rest of the old content is cut off.
    ASSERT_TRUE(velkin::Json_int_descriptor(7).save(at("g.json").string()));
    EXPECT_EQ(file_text(at("f.json")), "7");

    Child_setup full_disk;
    full_disk.size_limit = 4096;
    // Writing in place has no untouched original to fall back on, so the save must fail before it
    // changes the first byte.
    EXPECT_STREQ(name_of(save_in_child(big_document(), at("f.json"), full_disk)), "refused");
    EXPECT_EQ(file_text(at("g.json")), "7");
    EXPECT_EQ(entries(), (std::vector<std::string>{"f.json", "g.json"}));
}

// ------------------------------------------------------------ modes and owners

struct Mode_case {
    const char* name;
    bool existing;
    // Not used when existing is false.
    mode_t existing_mode;
    mode_t umask;
    mode_t expected;
};

// An existing file keeps its mode whatever the umask: 0640 stays 0640 under 077. A new one gets
// 0666 less the umask, so 022 gives 0644 and 077 gives 0600.
const Mode_case mode_cases[] = {
    {"private file", true, 0600, 022, 0600},
    {"group-readable file", true, 0640, 077, 0640},
    {"odd file", true, 0604, 022, 0604},
    {"new file, usual umask", false, 0, 022, 0644},
    {"new file, private umask", false, 0, 077, 0600},
};

// The file being written beside the target already has the target's final
// mode: a private file is never readable by others, not even half-written.
TEST_F(File_io, TheFileBeingWrittenHasTheFinalModeFromItsFirstByte) {
    for (const Mode_case& c : mode_cases) {
        SCOPED_TRACE(c.name);
        if (c.existing) {
            put_file(at("f.json"), "old");
            fs::permissions(at("f.json"), fs::perms(c.existing_mode));
        }
        Child_setup stopped;
        stopped.size_limit = 4096;
        // The child exits inside the failing write, which leaves the temporary file as it was at
        // that moment.
        stopped.stop_at_size_limit = true;
        stopped.umask = c.umask;
        const velkin::Json_string_descriptor big = big_document();
        ASSERT_STREQ(name_of(save_in_child(big, at("f.json"), stopped)),
                     "stopped at the size limit");
        std::vector<std::string> left = entries();
        // The test does not know the temporary name, so it finds the file as the one entry left
        // besides the target.
        left.erase(std::remove(left.begin(), left.end(), "f.json"), left.end());
        ASSERT_EQ(left.size(), 1u);
        const fs::path partial = at(left.front());
        EXPECT_EQ(octal(mode_of(partial)), octal(c.expected));
        // The write fills the file up to the limit: the opening quote and 4095 times "y".
        // EXPECT_TRUE keeps the long texts out of a failure message.
        EXPECT_TRUE(file_text(partial) == big.to_json().substr(0, 4096));
        if (c.existing) {
            EXPECT_EQ(file_text(at("f.json")), "old");
        }
        fs::remove(partial);

        // The same save without a limit, to check the mode after it completes. It runs in a child
        // too, so that the umask of the test process stays as it is.
        Child_setup normal;
        normal.umask = c.umask;
        ASSERT_STREQ(name_of(save_in_child(velkin::Json_int_descriptor(7), at("f.json"), normal)),
                     "saved");
        EXPECT_EQ(octal(mode_of(at("f.json"))), octal(c.expected));
        EXPECT_EQ(entries(), std::vector<std::string>{"f.json"});
        fs::remove(at("f.json"));
    }
}

// A file newly made by root belongs to root, so a save that replaces the old one has to hand the
// new one over to the former owner and group.
TEST_F(File_io, SaveKeepsTheOwnerAndGroupOfAFile) {
    if (!is_root) GTEST_SKIP() << "only root can save a file that another user owns and keep it so";
    put_file(at("f.json"), "old");
    ASSERT_EQ(::chown(at("f.json").c_str(), plain_uid, plain_gid), 0);
    ASSERT_TRUE(velkin::Json_int_descriptor(7).save(at("f.json").string()));
    EXPECT_EQ(file_text(at("f.json")), "7");
    EXPECT_EQ(status_of(at("f.json")).st_uid, plain_uid);
    EXPECT_EQ(status_of(at("f.json")).st_gid, plain_gid);
}

// ------------------------------------------------------------ special files

TEST_F(File_io, SpecialFilesAreWrittenAndReadInPlace) {
    EXPECT_TRUE(velkin::Json_int_descriptor(7).save("/dev/null"));
    // A rename over the path would have left a regular file in place of the device.
    EXPECT_TRUE(S_ISCHR(status_of("/dev/null").st_mode));

    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    // With O_NONBLOCK this open returns at once though nobody writes yet. It must come before the
    // save, since opening a pipe for writing waits for a reader or fails without one. The short
    // text fits the pipe's buffer, so one thread can save first and read afterwards.
    int reader = ::open(at("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(velkin::Json_string_descriptor("through").save(at("pipe").string()));
    char got[64] = {};
    // Seven letters and two quotes make 9 bytes; the zeroed rest of the buffer ends the string.
    EXPECT_EQ(::read(reader, got, sizeof got), 9);
    EXPECT_STREQ(got, "\"through\"");
    ::close(reader);

    // The writer needs its own thread, because its open and the one in load each wait for the
    // other side.
    std::thread writer([&] {
        int fd = ::open(at("pipe").c_str(), O_WRONLY);  // waits for the reader
        if (fd < 0) return;
        EXPECT_EQ(::write(fd, "[1,2]", 5), 5);
        ::close(fd);
    });
    velkin::Json_list_descriptor list;
    // A pipe has no size to ask for beforehand, so load has to read until the writer closes its
    // end.
    EXPECT_TRUE(list.load(at("pipe").string()));
    writer.join();
    EXPECT_EQ(list.to_json(), "[1,2]");
    EXPECT_TRUE(S_ISFIFO(status_of(at("pipe")).st_mode));
    EXPECT_EQ(entries(), std::vector<std::string>{"pipe"});
}

}  // namespace
