// The batch: many inputs, each to a file named by its stem, converted on
// worker threads with one progress line and a summary at the end. A file
// that fails does not stop the others.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include "cli/ConvertCommands.h"
#include "cli/Progress.h"
#include "cli/files/Cpus.h"
#include "cli/files/Paths.h"
#include "cli/files/SourceFile.h"

namespace tgacli {

namespace {

// What a job prints goes to the text of the job its thread runs, to be
// printed in the order of the inputs once the batch is done; what other
// threads print passes through.
class PerThread : public std::streambuf {
 public:
  explicit PerThread(std::ostream& stream) : stream_(stream), through_(stream.rdbuf(this)) {}
  ~PerThread() override { stream_.rdbuf(through_); }
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;
  // The text this thread's output goes to, or null for the stream itself.
  static void Capture(std::string* out, std::string* err) {
    out_ = out;
    err_ = err;
  }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (std::string* text = &stream_ == &std::cout ? out_ : err_) {
      text->append(s, static_cast<size_t>(n));
      return n;
    }
    const std::lock_guard<std::mutex> lock(lock_);
    return through_->sputn(s, n);
  }
  int sync() override {
    const std::lock_guard<std::mutex> lock(lock_);
    return through_->pubsync();
  }

 private:
  std::ostream& stream_;
  std::streambuf* through_;
  std::mutex lock_;
  static thread_local std::string* out_;
  static thread_local std::string* err_;
};

thread_local std::string* PerThread::out_ = nullptr;
thread_local std::string* PerThread::err_ = nullptr;

struct Item {
  std::string in;
  Target target;
  int exitCode = 0;
  std::string out;  // what the job printed to stdout
  std::string err;  // and to stderr
};

std::string Key(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

int RunBatch(const Options& options, tgahost::Module& module, const ConvertRequest& request) {
  Format format = request.job == Job::Open   ? Format::Png
                  : request.job == Job::Save ? Format::Tga
                                             : (request.to == "png" ? Format::Png : Format::Tga);
  if (!request.to.empty() && request.to != "png" && request.to != "tga") {
    std::cerr << "targa: --to must be png or tga, not '" << request.to << "'\n";
    return kExitUsage;
  }
  if ((request.job == Job::Open && request.to == "tga") ||
      (request.job == Job::Save && request.to == "png")) {
    std::cerr << "targa: --to " << request.to << ": "
              << (request.job == Job::Open ? "open" : "save") << " writes "
              << (request.job == Job::Open ? "PNG" : "TGA") << " files\n";
    return kExitUsage;
  }
  if (request.save.dialog) {
    std::cerr << "targa: --dialog takes one file; a batch uses the flags, or the module's "
                 "defaults\n";
    return kExitUsage;
  }
  if (!request.outDir.empty()) {
    std::error_code failed;
    std::filesystem::create_directories(request.outDir, failed);
    if (failed || !std::filesystem::is_directory(request.outDir)) {
      std::cerr << "targa: " << request.outDir << ": cannot make the folder"
                << (failed ? ": " + failed.message() : std::string()) << "\n";
      return kExitRefused;
    }
  }

  // Every output, resolved and checked before any work starts: none may be
  // another job's input or another job's output.
  std::vector<Item> items(request.files.size());
  std::map<std::string, size_t> outputs;
  std::map<std::pair<uint64_t, uint64_t>, size_t> inputs;
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    item.in = request.files[i];
    if (item.in == "-") {
      std::cerr << "targa: -: standard input is one file: give it as IN OUT\n";
      return kExitUsage;
    }
    const std::string folder = request.outDir.empty() ? Directory(item.in) : request.outDir;
    const std::string out = folder + "/" + Stem(item.in) + "." + ExtensionOf(format);
    std::string error;
    if (!ResolveTarget(out, &item.target, &error)) {
      std::cerr << "targa: " << out << ": " << error << "\n";
      return kExitUsage;
    }
    const auto [at, fresh] = outputs.emplace(Key(item.target.path), i);
    if (!fresh) {
      std::cerr << "targa: " << items[at->second].in << " and " << item.in
                << " would both be written to " << out << "\n";
      return kExitUsage;
    }
    SourceFile probe;
    if (OpenInput(item.in, SourceFormat::Either, &probe, &error) && probe.id.known)
      inputs.emplace(std::make_pair(probe.id.device, probe.id.inode), i);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const FileId& id = items[i].target.id;
    if (!id.known) continue;
    const auto found = inputs.find({id.device, id.inode});
    if (found == inputs.end()) continue;
    // Its own input: only a TGA re-encoded in place reads it whole first.
    if (found->second == i && format == Format::Tga && IsTgaName(items[i].in)) continue;
    std::cerr << "targa: " << items[i].target.name << ": is the input " << items[found->second].in
              << "; writing it would destroy it\n";
    return kExitUsage;
  }

  const size_t threads = std::min<size_t>(
      items.size(), request.threads > 0 ? static_cast<size_t>(request.threads) : UsableCpus());
  Options jobOptions = options;
  // A PNG is written on the job's share of the cores (within -j): one each
  // when the files are at least as many as the cores, more when fewer.
  const size_t cores = std::min<size_t>(
      UsableCpus(), request.threads > 0 ? static_cast<size_t>(request.threads) : UsableCpus());
  jobOptions.pngShare = static_cast<int>(std::max<size_t>(1, cores / threads));
  jobOptions.dialogs = false;
  jobOptions.progress = false;

  ProgressBar bar(options.progress && !options.quiet);
  std::atomic<size_t> next{0};
  std::atomic<size_t> finished{0};
  std::atomic<size_t> failed{0};
  // The share of its current job each worker has done.
  std::vector<std::atomic<double>> share(threads);
  auto show = [&] {
    if (!bar.enabled()) return;
    double sum = static_cast<double>(finished.load());
    for (auto& s : share) sum += s.load();
    std::string note =
        std::to_string(finished.load()) + "/" + std::to_string(items.size()) + " files";
    if (failed.load() != 0) note += ", " + std::to_string(failed.load()) + " failed";
    bar.Show(sum / static_cast<double>(items.size()), note);
  };
  const auto start = std::chrono::steady_clock::now();
  {
    PerThread out(std::cout);
    PerThread err(std::cerr);
    std::vector<std::thread> workers;
    for (size_t w = 0; w < threads; ++w) {
      workers.emplace_back([&, w] {
        for (size_t i; (i = next.fetch_add(1)) < items.size();) {
          Item& item = items[i];
          PerThread::Capture(&item.out, &item.err);
          share[w].store(0);
          item.exitCode = ConvertOne(jobOptions, module, request.job, item.in, item.target, format,
                                     request.save, request.alpha, [&, w](double f) {
                                       share[w].store(f);
                                       show();
                                     });
          PerThread::Capture(nullptr, nullptr);
          share[w].store(0);
          if (item.exitCode != kExitOk) failed.fetch_add(1);
          finished.fetch_add(1);
          show();
        }
      });
    }
    for (std::thread& t : workers) t.join();
  }
  bar.Done();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  size_t bad = 0;
  for (const Item& item : items) {
    if (item.exitCode != kExitOk) {
      ++bad;
      continue;
    }
    if (options.verbose) std::cout << item.out;
    if (!options.quiet) std::cerr << item.err;  // notes
  }
  if (!options.quiet || bad != 0) {
    std::ostringstream summary;
    summary.precision(2);
    summary << std::fixed << "targa: " << items.size() - bad << " of " << items.size()
            << (items.size() == 1 ? " file" : " files") << " written in " << seconds << " s on "
            << threads << (threads == 1 ? " thread" : " threads");
    if (bad != 0) summary << "; " << bad << " failed:";
    (bad != 0 ? std::cerr : std::cout) << summary.str() << "\n";
  }
  for (const Item& item : items)
    if (item.exitCode != kExitOk) std::cerr << item.err;
  return bad == 0 ? kExitOk : kExitRefused;
}

}  // namespace tgacli
