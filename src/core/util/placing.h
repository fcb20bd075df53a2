// Placing a new file at a target in a folder of the lawyer's (an export, a decrypted copy), so
// that a failure or a killed process never costs the lawyer a file, and taking back what a
// killed process left there.
//
// How a file is placed (ReplacementFile): it is written unnamed (O_TMPFILE) where the file
// system allows it, elsewhere (FAT, exFAT, network shares, FUSE folders) under a short sibling
// name beside the target (".pendrel-<tag>-XXXXXX", the tag tied to the target's name), with mode
// 0600 until placed. To place it, it takes a sibling name (where it had none), gets the mode
// asked for, and is renamed to the target: swapped with the file there where the file system
// swaps names (the old file then under the sibling name), and where it does not, the old file
// is first renamed to a second sibling name and the new one renamed in after it. keep() then
// removes the old file.
//
// What a kill leaves, for a file placed with a record (the constructor's note, called before a
// named sibling is made, then ReplacementFile::prepare_placing; the caller commits the record
// before each step it is told of): at any point, the target holds either the file that was
// there or the new one, and every sibling that holds either, or a file still being written, is
// named by the last record noted. A file placed without a record may leave a sibling, which the
// next ReplacementFile for the same target removes.
//
// What the take-back does (take_back_placing): where the target is still provably the placed
// file (by its stamp, or where the drive was mounted again since, by the bytes the record knows),
// the old file (whatever stood at the target: a file, a link) goes back over it (or the new one
// is removed where the target was new); a target that is anything else stays, and the old file
// goes back to the target's name where that is free, or is already the old file's second name
// (a kill inside a move that makes a second name first), else beside it under a plain free name. A new file still under its
// sibling name is removed. Only names of the target's own sibling form are touched, whatever a
// record says, and each step is harmless to do again, so a take-back killed itself is done
// again whole by the next one. finish_placing removes the old file of a placing made final (or
// puts it beside the target where it is not plainly the placing's to remove), or a file killed
// while being written; take_back_folder removes what a folder export wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/hash.h"

namespace pendrel::util {

// What tells one file (or folder) from every other on its file system for good: a device and
// inode number alone may come back for a file made after this one was removed, its birth time
// and its handle (name_to_handle_at: the inode number with the generation that changes when the
// number is given again) do not. A file's size and modification time, which placing never
// changes, tell it from one that took its inode where the file system keeps neither.
struct FileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t born_ns = 0;      // 0 where the file system keeps no birth time
  std::int64_t size = 0;         // of a file; 0 for a folder
  std::int64_t modified_ns = 0;  // of a file; 0 for a folder
  std::string handle;            // empty where the file system gives no handles
  bool operator==(const FileStamp&) const = default;
};
// Whether `now` is the file stamped `recorded`: every number equal, and the handle where one was
// recorded (a stamp recorded before handles were kept has none).
bool is_same_file(const FileStamp& recorded, const FileStamp& now);
// Whether a stamp tells its file from one that took its inode later whatever was done to either:
// it has a birth time or a handle.
bool proves_identity(const FileStamp& stamp);
// The stamp of the file open as `fd`. Throws AppError io naming `path`.
FileStamp stamp_of_open_file(int fd, const std::filesystem::path& path);
// The stamp of the folder `path` (not followed when it is a link); nullopt when it is no folder
// or cannot be looked at.
std::optional<FileStamp> stamp_of_folder(const std::filesystem::path& path);

// A new file that takes the place of `target` only when committed, for a target in a folder
// the user chose: no file of the user's is overwritten on the way, a name of up to 255 bytes
// fits, and a failure leaves nothing beside the target. The file is written unnamed
// (O_TMPFILE) where the file system allows it; elsewhere, and where an unnamed file cannot be
// linked in, under a short fresh sibling name (".pendrel-<8 hex of the target's name>-XXXXXX").
// Only a killed process leaves such a sibling behind (a whole new file, or the file it was
// replacing); the next ReplacementFile for the same target in that folder removes it, unless a
// record of an unfinished placing names it (see Leftovers).
class ReplacementFile {
 public:
  enum class Temporary {
    UnnamedWhereSupported,
    Named,  // the fallback itself, for file systems that refuse unnamed files and for tests
  };
  // When the siblings that a killed process left for the target are removed. A sibling that a
  // record of a placing names (Placing::aside, Placing::set_aside) may hold the lawyer's old
  // file until that record is taken back: it cannot be told from a leftover new file without
  // the record.
  enum class Leftovers {
    RemovedFirst,  // as the object is made: for a file placed without a record
    // By prepare_placing, which is given the sibling names that records of placings hold and
    // spares them: for a file placed with a record (eventlog::place_with_entry).
    RemovedWhenPrepared,
  };
  // What place() is about to do, for a record that outlives a killed process: `file` is what
  // the target will be, and `aside` the sibling name (in the target's folder) that holds the
  // file until it is placed and, where the target existed and the names could be swapped, the
  // file it replaces after; `set_aside` is the sibling name that takes the replaced file where
  // they cannot be swapped (empty in records of programs that replaced it at once there).
  struct Placing {
    FileStamp file;
    std::string aside;
    std::string set_aside;
    // False in the note made before the file, still to be written, takes the sibling name
    // `aside` (no stamp yet; nothing set aside): what a kill leaves of it is that sibling alone.
    // For finish_placing, whether a sibling may hold what stood at the target.
    bool written = true;
    // The BLAKE3 of the file's bytes (hex), by which it is known where its stamp no longer
    // matches: a drive mounted again (a stick pulled out and put back, a restart) gives its files
    // another device and often other inode numbers, and some file systems change a file's times
    // after it was stamped. Empty where not known (records of earlier programs).
    std::string content;
    // What stood at the target when the placing was noted. The lawyer's file may hold the very
    // bytes placed (the same attachment saved there before): content alone then cannot tell the
    // placed file from the one it replaces, and a target holding those bytes is taken back only
    // where the replaced file is seen elsewhere or none was there. Unknown in records of earlier
    // programs, and in the note of a file still being written.
    enum class Before { Unknown, Nothing, File };
    Before before = Before::Unknown;
    // The replaced file's size and modification time (Before::File): which of two names holding
    // the placed bytes is the lawyer's, on a drive mounted again as anywhere.
    std::int64_t before_size = 0;
    std::int64_t before_modified_ns = 0;
    // How many folders up from the target's folder its file system's root is (mount_depth_of):
    // how far up the folders above a target's folder that is gone are looked at for the drive.
    // -1 where not known (records of earlier programs).
    int mount_depth = -1;
    // The identity of the drive the target's folder is on (drive_of): where the folder is now on
    // a drive of another identity (another stick at the same mount point, or the mount point
    // folder itself while the stick is away), the drive is away and the take-back waits, whatever
    // stands there. Empty where not known (records of earlier programs, a drive that shows no
    // identity): the take-back then acts only where it sees something of the placing.
    std::string drive;
  };
  using Note = std::function<void(const Placing&)>;

  // Creates the temporary file in the target's folder. It is 0600 until placed, and then gets
  // `mode` (less the umask): 0600 for what holds client data, 0666 for a copy that becomes the
  // user's own file. Siblings left for the same target by a killed process are removed first (or
  // by prepare_placing, as `leftovers` says): our exact name pattern for that target, a regular
  // file of this user with no other name, and not open in another ReplacementFile (each holds a
  // lock on its file). For a file placed with a record, `note` is called with the sibling name
  // (Placing::written false) before a named file is made, where the file system refuses unnamed
  // ones: whatever a kill leaves while the file is written is then named by a record (what
  // `note` throws is passed on, with nothing made). Throws AppError io.
  explicit ReplacementFile(const std::filesystem::path& target,
                           Temporary temporary = Temporary::UnnamedWhereSupported, unsigned mode = 0600,
                           Leftovers leftovers = Leftovers::RemovedFirst, Note note = {});
  // The same for a target in the folder open as `folder_fd` (duplicated: the caller keeps its
  // own), made and placed there whatever is at that folder's path meanwhile (a folder the lawyer
  // chose, opened and checked once: ChosenFolder); `target` is the file's path, for its name in
  // that folder, messages and records.
  ReplacementFile(int folder_fd, const std::filesystem::path& target,
                  Temporary temporary = Temporary::UnnamedWhereSupported, unsigned mode = 0600,
                  Leftovers leftovers = Leftovers::RemovedFirst, Note note = {});
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Drops the file unless it was kept; a placed file that was not kept is taken back (see
  // place()), so the target is as it was.
  ~ReplacementFile();

  // The open file (readable and writable), for writes of the caller's own (at any offset);
  // stays the object's.
  int fd() const { return fd_; }
  const std::filesystem::path& target() const { return target_; }
  // Whether the file has no name until placed.
  bool unnamed() const { return name_.empty(); }
  // Appends all of `bytes`, hashed as they are written (Placing::content). Throws AppError io.
  void write(std::string_view bytes);
  // For a caller that wrote the whole file through fd() itself: `content` is the hash
  // (content_of_bytes) of the bytes it wrote, taken as it wrote them. A file whose size is not
  // what write() and this account for is read back for its hash when placed.
  void wrote_through_fd(std::string content);
  // Flushes the complete file to the device, so that placing it later does not wait for it: for
  // a caller that places it under a lock others wait for. Writes through write() after it are
  // flushed again when placed; writes of the caller's own through fd() after it are not. Throws
  // AppError io.
  void flush();
  // The target's path as it is now: the target's name in the folder held since the file was
  // made, wherever that folder has been moved meanwhile (target() where it cannot be told, or
  // the folder was removed).
  std::filesystem::path current_target() const;
  // place() and keep(). Throws AppError io; the target is then unchanged.
  void commit();

  // For a file that must be at the target only together with something else (its log entry):
  // flushes the file to the device and puts it at the target's name (replacing what is there, never
  // a folder), keeping the file it replaces aside where the file system can swap two names, and
  // where it cannot, sets the old file aside under a sibling name first and then puts the new one
  // in where prepare_placing recorded that name (elsewhere it is replaced at once, never missing
  // from its name); then syncs the folder. Until keep() the file can still be taken back: the
  // object dropped puts the old file back, or removes the new one where the target was new
  // (take_back_placing: only while the target is still the placed file). Throws AppError io; the
  // target is then unchanged. Once only.
  void place();
  // Makes a placed file final: the file it replaced, kept aside, is removed, and the removal
  // synced to the drive. Never fails; answers whether the replaced file is gone for good (false:
  // it could not be removed and is still under its sibling name, or its removal could not be
  // synced and may not be on the drive yet).
  bool keep() noexcept;

  // Readies place() so that it does only what `note` was told: flushes the file and gives it
  // its sibling name (an unnamed file is linked in under it, or copied to a named one where it
  // cannot be), calling `note` before each step that changes what a Placing says, so that
  // whatever a kill leaves is named by the last Placing noted. place() then only renames the
  // sibling to the target (swapping them where the target exists). What `note` throws is passed
  // on, with nothing left beside the target. For a file made with Leftovers::RemovedWhenPrepared
  // it first removes the siblings a killed process left for the target, except those named in
  // `spared` (the sibling names of the records of placings not yet taken back). Throws AppError
  // io. Once only, before place().
  void prepare_placing(const Note& note, const std::vector<std::string>& spared = {});

 private:
  void open_file(Temporary temporary, Leftovers leftovers);
  // The note of a file still being written under the sibling name `aside`.
  Placing writing_note(std::string aside);
  void discard() noexcept;
  void take_back() noexcept;
  void flush_file();
  void take_content();
  void set_old_file_aside(const std::string& target_name);
  int open_named_sibling(const std::string& name = {});
  void switch_to_named_copy(const std::string& name = {});
  void give_asked_mode();

  std::filesystem::path target_;
  std::string tag_;   // the part of a sibling's name that ties it to the target
  unsigned mode_;     // given when placed, less the umask
  Note note_;         // called before a fresh named sibling is made
  int dir_fd_ = -1;   // the target's folder, held so that every step works in one folder
  int fd_ = -1;
  std::string name_;  // the named temporary's file name; empty for an unnamed file
  std::string set_aside_;  // where the replaced file goes where names cannot be swapped
  std::string old_name_;  // where the file the placed one replaced is now; empty: none
  bool flushed_ = false;  // nothing written through write() since the last flush
  Blake3 hasher_;         // of the bytes written through write()
  std::int64_t hashed_bytes_ = 0;  // -1: the hash was given (wrote_through_fd)
  std::string content_;   // the hash of the bytes written (Placing::content); empty: not taken yet
  int mount_depth_ = -1;
  std::string drive_;     // Placing::drive, read with mount_depth_
  bool leftovers_removed_ = false;  // the siblings left for the target were removed
  bool placed_ = false;
  bool kept_ = false;
  FileStamp placed_stamp_;  // the placed file, to take back only it
};

// Takes back what a process killed between ReplacementFile::place() and making the placing
// final left of `placing` for `target`, touching only what is provably its own. What stood at
// the target is known by the sibling name it went to, whatever it is (a file, a link). The
// placed file is the one of the target and the two sibling names that its stamp matches; where none does
// (the drive mounted again) and the record knows the file's content, one that holds those very
// bytes and is not, by its size and modification time, the file the placing replaced. Where the
// target is the placed file by its stamp, or by its bytes while the replaced file is seen under
// a sibling name or none was there before, the file kept aside goes back over it (or it is
// removed where nothing was aside). A target holding the placed bytes while the replaced file is
// nowhere else is the lawyer's own file (the same bytes saved there before, or already put
// back): it stays as it is. A file that cannot be read to tell leaves the whole take-back for
// later (false). A target that is not provably the placed file (another file or a link now, a
// file the lawyer edited, the same bytes under a new inode where the record knows no content)
// is left as it is, and a replaced file still aside goes back to the target where it is gone, or
// else beside it under a plain free name ("Acta (2).pdf"); where the target or such a name
// already is the replaced file (a take-back killed inside a move that makes a second name
// first), only its sibling name goes. A file whose bytes the placing did not write is never
// removed. The new file still under a sibling name is removed. Files are known by the record,
// whatever owner the file system shows them with. Answers false when something could not be done
// (the target's folder cannot be opened, as for a drive not attached, or refuses a rename or a
// removal, as a read-only one does), where the folder is now on a drive of another identity than
// the record's (Placing::drive: another stick at the same mount point, or the mount point folder
// of the stick away), whatever stands there, and, where either identity cannot be told, where
// nothing of the placing is there (another drive at the same place may show the same level of
// its file system: the record is never ended on a guess): it is to be tried again later, and
// what was done is no harm to do again; true once done, and where the target's folder is gone
// while the drive that held it is there (the nearest folder above it that is there, at most
// mount_depth levels up, is on the record's drive, both identities told): nothing of the placing
// can be left then.
bool take_back_placing(const std::filesystem::path& target, const ReplacementFile::Placing& placing);

// Finishes a placing whose entry was committed by a process killed before keep(): the file it
// replaced is removed from `placing`'s sibling names (the target, the lawyer's file now, is not
// touched) where it is a regular file with one name that no other program holds locked; what
// stands there otherwise (a link, a file with a second name, one held locked) is the lawyer's
// and goes beside the target under a plain free name ("Acta (2).pdf"), never left hidden. The
// same removes the file of a process killed while writing it under its sibling name (a record
// noted with Placing::written false): nothing was set aside yet. Answers as take_back_placing.
bool finish_placing(const std::filesystem::path& target, const ReplacementFile::Placing& placing);

// What else a folder's take-back knows and tells (take_back_folder).
struct FolderTakeBack {
  // The content (content_of_bytes) of each file of `written`, at the same place; empty where not
  // known (records of earlier programs): such a file goes by the rules of old.
  std::vector<std::string> contents;
  // The level of the folder's parent in its file system when the record was made
  // (ReplacementFile::Placing::mount_depth); -1 where not known.
  int mount_depth = -1;
  // The identity of the drive of the folder's parent when the record was made
  // (ReplacementFile::Placing::drive); empty where not known.
  std::string drive;
  // Where given, each file left because it is no longer as written (the lawyer changed it) is
  // appended, by its full path.
  std::vector<std::filesystem::path>* kept_changed = nullptr;
};

// Takes back the folder `path` that a process killed before the work that filled it was final made,
// stamped `stamp`, touching only what is its own. Where `written` lists the files that work wrote
// or was about to write (names relative to the folder, '/' between folders), only those go, and
// only where each is still a regular file with one name and, where its content is known, holds
// those very bytes (a file the lawyer changed stays, and is told in `more.kept_changed`), else
// where it is of this user and not modified before the folder was made (where its birth time is
// known); then each folder that held them goes where it is empty, and the folder itself where it
// holds nothing but empty folders: it stays, with all else, where anything else is left in it. A
// leftover of a ReplacementFile for a listed file goes too, unless named in `spared`. Without a
// list (records of earlier programs), the folder goes whole where it is provably still the
// folder stamped; where the stamp is not known (killed before it was) or cannot prove the folder
// is that one (a file system that keeps neither birth times nor handles), only folders holding
// nothing but empty folders go: a file in there may be the lawyer's. A folder whose stamp does
// not match is not touched, unless `first_content` is the content (content_of_bytes) of the
// first file listed, a file of the folder itself written before any other: a folder whose stamps
// changed (a drive mounted again) is still the export's where that file holds those bytes, or
// where the lawyer changed it and another listed file still holds the bytes written there, and
// its listed files go as above, that first one last; where that file is not there, or holds
// other bytes with no other listed file to know the folder by (it is then told in
// `more.kept_changed`), only what a kill left under the sibling names of the listed files goes,
// and the folder where it then holds nothing but empty folders. Answers false when
// the folder's parent cannot be opened, that first file cannot be read, or a removal failed,
// where its parent is now on a drive of another identity than `more.drive`, and, where either
// identity cannot be told, where no folder of the export's is at `path` (as for
// take_back_placing): to be tried again later; true once done,
// also where the folder stays, and where its parent is gone from a drive that is there (as for
// take_back_placing).
bool take_back_folder(const std::filesystem::path& path, const std::optional<FileStamp>& stamp,
                      const std::optional<std::vector<std::string>>& written = std::nullopt,
                      const std::vector<std::string>& spared = {}, const std::string& first_content = {},
                      const FolderTakeBack& more = {});

// Whether the drive that a record of a placing into `folder` names (by `drive`, as the take-back
// tells it) is away now, or may be: the folder is on a drive of another identity, or either
// identity cannot be told, or the folder is missing while the folders above it are not provably
// the drive's. False where the folder is there on that drive (a take-back that waits then was
// refused a change), and where it is there but cannot be opened.
bool drive_away_from(const std::filesystem::path& folder, int mount_depth, const std::string& drive);

// How many folders up from the folder open as `dir_fd` the root of its file system is (0: it is
// a file system's root, a drive's mount point with the drive there); -1 where it cannot be told.
int mount_depth_of(int dir_fd);
// The same for the folder `folder`.
int mount_depth_of(const std::filesystem::path& folder);

// The content of `bytes` as a placing's record keeps it (Placing::content): the hex BLAKE3.
std::string content_of_bytes(std::string_view bytes);

// Writes `bytes` through a ReplacementFile. Throws AppError io.
void replace_via_unique_tmp(const std::filesystem::path& target, std::string_view bytes);

// The same with the bytes handed over in pieces: `fill` is called once with a sink that
// appends each piece, and the target is replaced only when `fill` returns. What `fill` throws
// is passed on, with nothing left behind. Throws AppError io.
using PieceFiller = std::function<void(const std::function<void(std::string_view bytes)>& sink)>;
void replace_via_unique_tmp_in_pieces(const std::filesystem::path& target, const PieceFiller& fill);

// Tests only: `hook` is called where a new file has taken its sibling name and is about to be
// swapped with the existing target (empty: nothing is called).
void set_replacement_probe_for_tests(std::function<void()> hook);
// Tests only: `hook` is called where the file a placing replaces has been set aside on a file
// system that cannot swap names, before the new file is put in (empty: nothing is called).
void set_aside_probe_for_tests(std::function<void()> hook);
// Tests only: `hook` is called before every flush of a ReplacementFile's file to the device
// (empty: nothing is called).
void set_flush_probe_for_tests(std::function<void()> hook);
// Tests only: stamps carry no birth time while `ignore` holds, as on a file system that keeps
// none.
void ignore_birth_times_for_tests(bool ignore);

}  // namespace pendrel::util
