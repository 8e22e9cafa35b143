// The walk of a folder for -r: the files in it and in its subfolders whose
// extension is one of a command's inputs, as find without -L walks (a link
// to a folder is not followed) and as fd and ripgrep leave out hidden names
// (a name that starts with a dot: .git, .thumbnails, the temporary files of
// a save, ._NAME files that are no pictures).
#pragma once

#include <string>
#include <vector>

#include "cli/files/Target.h"

namespace tgacli {

struct WalkedFile {
  std::string path;      // the folder given, then the names down to the file
  std::string relative;  // the names below the folder given ("sub/a.tga")
};

// What a walk left out, for the batch's summary, and the folders it could
// not read.
struct WalkTally {
  size_t otherFiles = 0;   // regular files of other kinds
  size_t notFiles = 0;     // special files: FIFOs, devices, sockets, links to nothing
  size_t folderLinks = 0;  // links to folders, not followed
  struct Unread {
    std::string folder;
    std::string reason;
  };
  std::vector<Unread> unread;  // subfolders (or the folder) that could not be read
  bool empty() const { return otherFiles == 0 && notFiles == 0 && folderLinks == 0; }
};

// Walks `folder` and the folders below it, each in the order of its names,
// adding to `files` every regular file (or link to one) whose extension, in
// any case, is one of `extensions`. Hidden names are left out; so is the
// folder `skip` (the batch's -o folder, when it lies inside). A folder that
// cannot be read is noted in `tally` and the walk goes on.
void WalkFolder(const std::string& folder, const std::vector<std::string>& extensions,
                const FileId& skip, std::vector<WalkedFile>* files, WalkTally* tally);

}  // namespace tgacli
