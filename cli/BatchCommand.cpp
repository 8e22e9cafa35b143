// The batch: many inputs, each to a file named by its stem, converted on
// worker threads with one progress line and a summary at the end. A file
// that fails does not stop the others.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/BatchInputs.h"
#include "cli/ConvertCommands.h"
#include "cli/ExistingOutputs.h"
#include "cli/OutputFormat.h"
#include "cli/Progress.h"
#include "cli/Reporter.h"
#include "cli/files/Cpus.h"
#include "cli/files/Interrupt.h"
#include "cli/files/Limits.h"
#include "cli/files/Paths.h"
#include "cli/files/SourceFile.h"
#include "cli/png/PngDocument.h"
#include "format/Faults.h"
#include "format/Header.h"
#include "host/FileAccess.h"
#include "host/OpenLimits.h"
#include "host/SystemNames.h"

namespace tgacli {

namespace {

// What a job's picture takes, from its file's header, known before anything
// is allocated for it.
struct Footprint {
  int64_t columns = 0;
  int64_t rows = 0;
  uint64_t picture = 0;  // the document's pixels
  uint64_t need = 0;     // and what the job holds beside them, at most
};

struct Item {
  std::string in;
  Target target;
  Footprint footprint;
  int exitCode = 0;
  bool again = false;  // fell short of what other jobs held: runs again alone
  HeldLines said;      // what the job said, in its order
};

// Beside the picture, a job holds the module's batch, row and coded buffers,
// the stream's and the PNG writer's (a PNG read adds what libpng may hold).
constexpr uint64_t kJobOverhead = uint64_t{16} << 20;
// A job opens at most its input, the folder of its target and the file
// there (held from the check), the file it writes, and the folder and file it
// looks at again before publishing; a few stay for the rest.
constexpr uint64_t kDescriptorsPerJob = 5;
constexpr uint64_t kDescriptorsKept = 4;
// A worker's stack, which an address-space limit counts.
constexpr uint64_t kWorkerStack = uint64_t{8} << 20;

// From the TGA header or the PNG's IHDR (and whether a tRNS chunk follows it): the
// pixels, the planes the host keeps them in, and what else the job holds: a
// PNG written from a picture of four planes may take a copy without the
// fourth, and its encoder's output. A file too short for both takes nothing.
Footprint FootprintOf(const SourceFile& in, Format format) {
  Footprint f;
  int planes = 0;
  uint8_t head[std::max(kPngPictureBytes, size_t{tgaformat::kHeaderBytes})];
  if (tgahost::ReadAt(in.fd, head, sizeof head, 0) != tgahost::ReadOutcome::Done) return f;
  const bool png = StartsWithPngSignature(head, sizeof head);
  if (png) {
    PngPicture picture;
    if (!PngPictureOf(in.fd, &picture)) return f;
    f.columns = picture.columns;
    f.rows = picture.rows;
    planes = picture.planes;
  } else {
    const tgaformat::Header h = tgaformat::ParseHeader(head);
    f.columns = h.width;
    f.rows = h.height;
    // A kind the module does not deliver is refused before anything is allocated.
    planes = tgaformat::CheckImageKind(h) ? 0 : tgaformat::HostPlanesOf(h);
  }
  // A picture the host refuses before it allocates anything (past its pixel
  // limit, or more than the file can hold) takes nothing: its job is
  // refused with that reason, not for want of memory.
  const tgahost::OpenLimits limits;
  const uint64_t pixels = static_cast<uint64_t>(f.columns) * static_cast<uint64_t>(f.rows);
  if (pixels > limits.maxPixels ||
      (!png && !tgahost::FileCanHold(in.fd, in.state.size, static_cast<int32_t>(f.rows),
                                     static_cast<int32_t>(f.columns), limits, nullptr)))
    planes = 0;
  f.picture = pixels * planes;
  const bool toPng = format == Format::Png;
  // Reading a PNG, libpng may hold its chunks and rows beside the picture.
  f.need = f.picture + (toPng ? f.picture : 0) + kJobOverhead + (in.isPng ? kPngLibraryHeap : 0);
  return f;
}

// ---- the output plan -------------------------------------------------------------

// Why the folder -o names could not be made: a link to nothing says where it
// leads, rather than that something is there (on Linux: Windows follows no
// links).
std::string WhyNoFolder(const std::string& dir, const std::error_code& failed) {
#if !defined(_WIN32)
  std::error_code ignored;
  if (std::filesystem::is_symlink(dir, ignored) && !std::filesystem::exists(dir, ignored))
    return ": it is a symbolic link to " + std::filesystem::read_symlink(dir, ignored).string() +
           ", which does not exist";
#else
  (void)dir;
#endif
  return failed ? ": " + failed.message() : std::string();
}

// Every output, checked before any work starts: none may be another job's
// input or another job's output. `targets` are the outputs as identified at
// the batch's check; one that could not be identified (its folder not made
// yet) is identified here, or refused with its reason. Each input is looked
// at once (a FIFO is refused, not waited on) for its identity and its header.
int PlanOutputs(Reporter& report, const tgahost::Module& module, const ConvertRequest& request,
                const std::vector<Target>& targets, Format format, std::vector<Item>* plan) {
  std::string refused;
  if (!request.outDir.empty()) {
    if (!MakeOutputFolders(request.outDir, &refused)) {
      const std::error_code failed(errno, std::generic_category());
      report.Error(request.outDir, !refused.empty() ? refused
                                                    : "cannot make the folder" +
                                                          WhyNoFolder(request.outDir, failed));
      return kExitRefused;
    }
  }
  std::vector<Item>& items = *plan;
  items.assign(request.files.size(), Item{});
  std::map<std::pair<uint64_t, uint64_t>, size_t> inputs;
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    item.in = request.files[i];
    const std::string out = BatchOutputName(request, i, format);
    std::string error;
    // A mirrored path's folders are made as needed.
    if (!request.mirrored.empty() && !MakeOutputFolders(Directory(out), &refused)) {
      const std::error_code failed(errno, std::generic_category());
      report.Error(Directory(out),
                   !refused.empty() ? refused : "cannot make the folder: " + failed.message());
      return kExitRefused;
    }
    if (i < targets.size() && targets[i].held) {
      item.target = targets[i];
    } else if (ResolveTarget(out, &item.target, &error)) {
      ReleaseTarget(item.target);
    } else {
      report.Error(out, error);
      return kExitUsage;
    }
    // Opened, not read: FootprintOf reads the first bytes once.
    SourceFile probe;
    if (OpenInput(item.in, SourceFormat::Tga, &probe, &error)) {
      if (probe.id.known) inputs.emplace(std::make_pair(probe.id.device, probe.id.inode), i);
      item.footprint = FootprintOf(probe, format);
    }
  }
  std::vector<Target> planned;
  for (const Item& item : items) planned.push_back(item.target);
  if (const int shared = RefuseSharedOutputs(report, request, planned); shared != kExitOk)
    return shared;
  for (size_t i = 0; i < items.size(); ++i) {
    const FileId& id = items[i].target.id;
    if (!id.known) continue;
    const auto found = inputs.find({id.device, id.inode});
    if (found == inputs.end()) continue;
    // Its own input: only a TGA re-encoded in place (convert) reads it whole
    // first.
    if (found->second == i && format == Format::Tga && request.job == Job::Convert &&
        HasExtension(items[i].in, TgaInputExtensions(module)))
      continue;
    report.Error(items[i].target.name,
                 "is the input " + items[found->second].in + "; writing it would destroy it");
    return kExitUsage;
  }
  return kExitOk;
}

// ---- the workers -------------------------------------------------------------------

// How many workers: -j, else the CPUs the process may use; no more than the
// jobs, nor than the descriptors left allow.
size_t WorkerCount(const Options& options, size_t jobs) {
  size_t threads =
      options.threads > 0 ? static_cast<size_t>(options.threads) : size_t{UsableCpus()};
  const uint64_t descriptors = AvailableDescriptors();
  if (descriptors != kUnlimited) {
    const uint64_t room =
        descriptors > kDescriptorsKept ? (descriptors - kDescriptorsKept) / kDescriptorsPerJob : 0;
    threads = static_cast<size_t>(std::min<uint64_t>(threads, std::max<uint64_t>(room, 1)));
  }
  return std::max<size_t>(1, std::min(threads, jobs));
}

// Workers beside the -j that only wait for their outputs' flush to disk while
// the -j work: a flush (fsync of the file and of its folder) takes far longer
// than a small file's work and little processor, and file systems commit the
// flushes that wait together at once. No more than the descriptors left
// allow.
size_t FlushingWorkers(size_t workers, size_t jobs) {
  size_t extra = std::min(jobs > workers ? jobs - workers : 0, 3 * workers);
  const uint64_t descriptors = AvailableDescriptors();
  if (descriptors != kUnlimited) {
    const uint64_t room =
        descriptors > kDescriptorsKept ? (descriptors - kDescriptorsKept) / kDescriptorsPerJob : 0;
    extra = static_cast<size_t>(std::min<uint64_t>(extra, room > workers ? room - workers : 0));
  }
  return extra;
}

// Whether this thread's job holds one of the processors.
thread_local bool tProcessor = false;

// The -j processors, taken by the jobs in the order of their tickets (0, 1,
// 2, ...), as the workers took them before others waited beside them: a
// later job never passes an earlier one to a processor.
class Processors {
 public:
  explicit Processors(size_t count) : free_(count) {}
  void Take(size_t ticket) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return ticket == serving_ && free_ > 0; });
    --free_;
    ++serving_;
    // The next job may go on only where a processor is left for it.
    if (free_ > 0) changed_.notify_all();
  }
  // A job that needs no processor (refused before any work) lets the next one have its turn.
  void Pass(size_t ticket) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return ticket == serving_; });
    ++serving_;
    changed_.notify_all();
  }
  void Give() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++free_;
    }
    changed_.notify_all();
  }

 private:
  size_t free_;
  size_t serving_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
};

// The memory the jobs may take together: what the machine and the limits
// leave, less a margin for the rest of the process and the workers' stacks.
uint64_t MemoryForJobs(size_t workers) {
  const uint64_t available = AvailableMemory();
  if (available == kUnlimited) return kUnlimited;
  const uint64_t kept =
      HeldBack(available, available / 8 + (uint64_t{32} << 20) + workers * kWorkerStack);
  return available > kept ? available - kept : 0;
}

class Workers {
 public:
  Workers(const Options& options, Reporter& report, tgahost::Module& module,
          const ConvertRequest& request, Format format, std::vector<Item>& items, size_t threads)
      : options_(options),
        report_(report),
        module_(module),
        request_(request),
        format_(format),
        items_(items),
        threads_(threads),
        all_(threads + FlushingWorkers(threads, items.size())),
        budget_(MemoryForJobs(all_)),
        processors_(threads),
        share_(all_),
        bar_(options.progress && !options.quiet, static_cast<double>(items.size()), "files") {
    jobOptions_ = options;
    // A PNG is written on the job's share of the cores (within -j): one each
    // when the files are at least as many as the cores, more when fewer.
    const size_t cores = std::min<size_t>(
        UsableCpus(), options.threads > 0 ? static_cast<size_t>(options.threads) : UsableCpus());
    jobOptions_.batchPngThreads = static_cast<int>(std::max<size_t>(1, cores / threads));
    jobOptions_.dialogs = false;
    jobOptions_.progress = false;
    jobOptions_.written = [this] { ReleaseProcessor(); };
  }

  // Runs every job; returns the threads that ran them (the calling one too).
  size_t Run() {
    CountFiles(items_.size());
    size_t started = 1;
    {
      std::vector<std::thread> threads;
      std::string whyNot;
      for (size_t w = 1; w < threads_; ++w) {
        try {
          threads.emplace_back([this, w] { Work(w); });
          ++started;
        } catch (const std::system_error& e) {
          whyNot = e.code().message();
          break;
        }
      }
      if (started < threads_)
        report_.Note(std::to_string(threads_ - started) + " of " + std::to_string(threads_) +
                     " worker threads could not be started (" + whyNot + "); the batch runs on " +
                     std::to_string(started));
      // The flushing workers start quietly: without them the batch only waits longer.
      for (size_t w = threads_; w < all_ && started == threads_; ++w) {
        try {
          threads.emplace_back([this, w] { Work(w); });
        } catch (const std::system_error&) {
          break;
        }
      }
      Work(0);
      for (std::thread& t : threads) t.join();
      // Those that fell short of what others held, once more, each alone.
      for (size_t i = 0; i < items_.size(); ++i) {
        if (!items_[i].again) continue;
        Item& item = items_[i];
        item.said.Clear();
        RunJob(0, item, false);
      }
    }
    long_ = bar_.Done();
    CountFiles(0);
    return started;
  }

  // Whether the work took long enough to show the bar.
  bool wasLong() const { return long_; }

 private:
  void Work(size_t w) {
    for (size_t i; (i = next_.fetch_add(1)) < items_.size();) {
      Item& item = items_[i];
      const Footprint& f = item.footprint;
      if (f.picture > budget_.total()) {
        budget_.Take(i, 0);
        processors_.Pass(i);
        Reporter(item.said, report_.quiet())
            .Error(item.in, "not enough memory: its " + std::to_string(f.columns) + " x " +
                                std::to_string(f.rows) + " picture takes " + Amount(f.picture) +
                                ", and " + Amount(budget_.total()) + " can be had");
        item.exitCode = kExitRefused;
        Finished(item);
        continue;
      }
      const uint64_t taken = budget_.Take(i, f.need);
      processors_.Take(i);
      tProcessor = true;
      RunJob(w, item, threads_ > 1);
      ReleaseProcessor();
      budget_.Give(taken);
    }
  }

  // One job, its output kept for the summary. A job that runs out of memory
  // or descriptors beside others (`shared`) is marked to run again alone.
  void RunJob(size_t w, Item& item, bool shared) {
    Reporter report(item.said, report_.quiet());
    item.target.appeared = [this](Reporter& said, const Target& t) {
      return WhenItAppears(options_, said, t, "");
    };
    share_[w].store(0);
    current_.store(static_cast<size_t>(&item - items_.data()));
    TakeShortage();
    try {
      item.exitCode = ConvertOne(jobOptions_, report, module_, request_.job, item.in, item.target,
                                 format_, request_.save, request_.alpha, [this, w](double f) {
                                   share_[w].store(f);
                                   Show();
                                 });
    } catch (const std::bad_alloc&) {
      report.Error(item.in, "there is not enough memory for it");
      item.exitCode = kExitRefused;
      NoteShortage();
    } catch (const std::exception& e) {
      report.Error(item.in, e.what());
      item.exitCode = kExitRefused;
    }
    share_[w].store(0);
    item.again = TakeShortage() && shared && item.exitCode != kExitOk;
    if (!item.again) Finished(item);
  }

  void ReleaseProcessor() {
    if (!tProcessor) return;
    tProcessor = false;
    processors_.Give();
  }

  void Finished(const Item& item) {
    if (item.exitCode != kExitOk) failed_.fetch_add(1);
    finished_.fetch_add(1);
    Show();
  }

  void Show() {
    if (!bar_.enabled()) return;
    double sum = static_cast<double>(finished_.load());
    for (auto& s : share_) sum += s.load();
    // How many are done, and the file the last job started on.
    std::string note =
        std::to_string(finished_.load()) + " of " + std::to_string(items_.size()) + " files";
    if (failed_.load() != 0) note += ", " + std::to_string(failed_.load()) + " failed";
    note += ", " + items_[std::min(current_.load(), items_.size() - 1)].in;
    bar_.Show(sum / static_cast<double>(items_.size()), note);
  }

  const Options& options_;
  Reporter& report_;
  Options jobOptions_;
  tgahost::Module& module_;
  const ConvertRequest& request_;
  const Format format_;
  std::vector<Item>& items_;
  const size_t threads_;  // the -j that work
  const size_t all_;      // and those that wait for flushes beside them
  MemoryBudget budget_;
  Processors processors_;  // one for each of the -j
  std::atomic<size_t> next_{0};
  std::atomic<size_t> finished_{0};
  std::atomic<size_t> failed_{0};
  std::atomic<size_t> current_{0};
  bool long_ = false;
  // The share of its current job each worker has done.
  std::vector<std::atomic<double>> share_;
  ProgressBar bar_;
};

// ---- the summary -------------------------------------------------------------------

// How the work went, for the summary.
struct BatchRun {
  double seconds = 0;
  size_t threads = 1;
  bool wasLong = false;      // the progress bar was shown
  std::string leftOut;       // what a walk of folders left out ("" for nothing)
  size_t unreadFolders = 0;  // and the folders it could not read, said already
  size_t keptAtCheck = 0;    // outputs there at the check and kept (-n): no job
};

// What was written, in the order of the inputs (each job's reports with -v,
// and its notes); then the summary, and each failure with its reason. One
// file says nothing of its success but what it said itself (with -v) and,
// after a long job, a closing line; several files end with the summary.
int Summarize(const Options& options, Reporter& report, std::vector<Item>& items,
              const BatchRun& run) {
  size_t bad = 0;
  // Outputs kept (-n), there at the check or appeared while the batch ran:
  // not written.
  size_t kept = run.keptAtCheck;
  for (Item& item : items) {
    if (item.exitCode != kExitOk) {
      ++bad;
      continue;
    }
    kept += item.target.kept();
    item.said.ReleaseTo(report.sink(), options.verbose, true);
  }
  // A folder that could not be read fails the batch too.
  const bool failed = bad != 0 || run.unreadFolders != 0;
  const size_t files = items.size() + run.keptAtCheck;
  if (files == 1 && !items.empty() && run.leftOut.empty() && run.unreadFolders == 0) {
    Item& item = items.front();
    if (bad != 0)
      item.said.ReleaseTo(report.sink(), false, true);
    else if (run.wasLong && kept == 0)
      report.Status(item.target.name, "written in " + Duration(run.seconds));
    return bad == 0 ? kExitOk : kExitRefused;
  }
  std::ostringstream summary;
  summary.precision(2);
  summary << std::fixed << files - bad - kept << " of " << files
          << (files == 1 ? " file" : " files") << " written";
  if (kept != 0) summary << ", " << kept << " kept (-n)";
  // Where every output was kept, no job ran.
  if (!items.empty())
    summary << (kept != 0 ? "," : "") << " in " << run.seconds << " s on " << run.threads
            << (run.threads == 1 ? " thread" : " threads");
  if (!run.leftOut.empty()) summary << "; " << run.leftOut;
  if (run.unreadFolders != 0)
    summary << "; " << run.unreadFolders
            << (run.unreadFolders == 1 ? " folder could not be read"
                                       : " folders could not be read");
  if (bad != 0) summary << "; " << bad << " failed:";
  // On standard output when all went well; a failure's is an error.
  report.Say(Message(failed ? Level::Error : Level::Status, summary.str())
                 .On(failed ? Stream::Err : Stream::Out));
  for (Item& item : items)
    if (item.exitCode != kExitOk) item.said.ReleaseTo(report.sink(), false, true);
  return failed ? kExitRefused : kExitOk;
}

}  // namespace

int SummarizeAllKept(const Options& options, Reporter& report, size_t kept,
                     const WalkTally& walked) {
  std::vector<Item> none;
  BatchRun run;
  run.leftOut = LeftOutText(walked);
  run.unreadFolders = walked.unread.size();
  run.keptAtCheck = kept;
  // One file kept has said so already.
  if (kept == 1 && run.leftOut.empty() && run.unreadFolders == 0) return kExitOk;
  return Summarize(options, report, none, run);
}

int RunBatch(const Options& options, Reporter& report, tgahost::Module& module,
             const ConvertRequest& request, Format format, const std::vector<Target>& targets,
             const WalkTally& walked, size_t keptAtCheck) {
  std::vector<Item> items;
  if (const int code = PlanOutputs(report, module, request, targets, format, &items);
      code != kExitOk)
    return code;
  FitAllocatorToLimits();
  const auto start = std::chrono::steady_clock::now();
  Workers workers(options, report, module, request, format, items,
                  WorkerCount(options, items.size()));
  BatchRun run;
  run.threads = workers.Run();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.wasLong = workers.wasLong();
  run.leftOut = LeftOutText(walked);
  run.unreadFolders = walked.unread.size();
  run.keptAtCheck = keptAtCheck;
  return Summarize(options, report, items, run);
}

}  // namespace tgacli
