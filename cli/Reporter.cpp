#include "cli/Reporter.h"

#include "inspect/TextFields.h"

namespace tgacli {

std::string MessageLine(const Message& message) {
  std::string line = message.command.empty() ? "targa: " : "targa " + message.command + ": ";
  if (message.file) line += Printable(*message.file) + ": ";
  if (message.level == Level::Warning) line += "warning: ";
  if (message.level == Level::Note) line += "note: ";
  return line + Printable(message.text) + "\n";
}

void Reporter::Say(const Message& message) {
  const bool optional = message.level == Level::Note || message.level == Level::Status;
  if (optional && quiet_) return;
  sink_.Write(message.stream, MessageLine(message));
}

void Reporter::Error(std::string_view text) { Say(Message(Level::Error, std::string(text))); }

void Reporter::Error(std::string_view file, std::string_view text) {
  Say(Message(Level::Error, std::string(text)).About(std::string(file)));
}

void Reporter::Warning(std::string_view text) { Say(Message(Level::Warning, std::string(text))); }

void Reporter::Warning(std::string_view file, std::string_view text) {
  Say(Message(Level::Warning, std::string(text)).About(std::string(file)));
}

void Reporter::Note(std::string_view text) { Say(Message(Level::Note, std::string(text))); }

void Reporter::Note(std::string_view file, std::string_view text) {
  Say(Message(Level::Note, std::string(text)).About(std::string(file)));
}

void Reporter::Status(std::string_view file, std::string_view text) {
  Say(Message(Level::Status, std::string(text)).About(std::string(file)));
}

void Reporter::Report(std::string_view line, Stream stream) {
  if (quiet_) return;
  sink_.Write(stream, Printable(std::string(line)) + "\n");
}

void Reporter::Print(std::string_view text, Stream stream) { sink_.Write(stream, text); }

void Reporter::Ask(std::string_view question) {
  // The message's line, left open after the choices for the answer.
  std::string line = MessageLine(Message(Level::Error, std::string(question) + " [y/N]"));
  line.back() = ' ';
  sink_.Write(Stream::Err, line);
}

}  // namespace tgacli
