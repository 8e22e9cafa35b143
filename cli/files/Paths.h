// Names of files: their folder, their stem and their kind by extension.
#pragma once

#include <string>
#include <vector>

namespace tgacli {

std::string Lower(std::string s);
// The folder of `path`: "." for a bare name, "/" for a file at the root. On
// Windows \ separates too, "C:\" is the folder of "C:\x.tga" and "C:" that
// of the drive-relative "C:x.tga" (the current folder of drive C).
std::string Directory(const std::string& path);
// `name` in the folder `folder`, joined with the system's separator (\ on
// Windows) unless `folder` ends in one already (or, on Windows, is a drive's
// "C:"); `folder` stays as typed.
std::string JoinPath(const std::string& folder, const std::string& name);
// The name without its folder: "a/b.tga" gives "b.tga".
std::string FileName(const std::string& path);
// The name without its folder and its last extension: "a/b.c.tga" gives "b.c".
std::string Stem(const std::string& path);
// The last extension without its dot, as written; "" when there is none.
std::string Extension(const std::string& path);
// True for the PNG extension, in any case. (The TGA extensions are those the
// loaded module declares: TgaInputExtensions and TgaOutputExtensions.)
bool IsPngName(const std::string& path);
// True when the extension of `path` is one of `extensions`, in any case.
bool HasExtension(const std::string& path, const std::vector<std::string>& extensions);
// "TGA, VDA, ICB or VST".
std::string ListOfExtensions(const std::vector<std::string>& extensions);

}  // namespace tgacli
