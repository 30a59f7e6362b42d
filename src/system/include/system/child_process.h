// Child processes of the installer and their standard streams.
//
// StartProcess starts a program (command line or argument list, working
// directory, account, redirections, extra environment) and hands back a
// shared Control. Output sent to a pipe is pumped into the caller's o_file
// sink by one thread per pipe. Errors are thrown as Common::Error:
// 0x25d0001 unknown redirection kind, 0x25d0002 a Windows call failed (field
// "token" names it; "file", "cmdline" (masked, or the parameters'
// shownCommandLine), "pwd" where they apply), 0x25d0003 a
// pipe redirection without a sink, 0x25d0005 the command line cannot be split.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/file_object.h"

namespace ChildProcess {

enum RedirectionKind : int32_t { Inherit = 0, Null = 1, File = 2, Pipe = 3 };

struct InputRedirection {
    RedirectionKind kind = Null;
    std::wstring path;  // for File
};

struct OutputRedirection {
    OutputRedirection() = default;
    explicit OutputRedirection(std::shared_ptr<o_file> sink) : kind(Pipe), sink(std::move(sink)) {}

    RedirectionKind kind = Null;
    std::wstring path;             // for File: created, or overwritten
    std::shared_ptr<o_file> sink;  // for Pipe: receives what the child writes
};

struct StartParameters {
    StartParameters()
    {
        input.kind = Inherit;
        output.kind = Inherit;
        error.kind = Inherit;
    }

    std::vector<std::wstring> arguments;  // program and arguments; wins over commandLine
    std::wstring commandLine;
    // What a launch error shows for the command line when it carries a
    // secret the general masking cannot know (a token as an argument of its
    // own, "--token <value>"); empty: the line with its secret name=value
    // pairs and URL passwords masked.
    std::wstring shownCommandLine;
    // The full path of the program to run, handed to Windows as the
    // application name so that no search path is walked; empty: Windows takes
    // the program from the command line (and searches for a bare name).
    // Ignored with useCommandInterpreter.
    std::wstring applicationName;
    // "cmd.exe /c", the interpreter of the system folder by its full path; a
    // pipe then counts as a console stream.
    bool useCommandInterpreter = false;
    std::wstring workingDirectory;       // empty: the installer's
    bool impersonate = false;            // start under the calling thread's impersonation token
    std::wstring domain;
    std::wstring userName;  // non-empty: start under these credentials
    std::wstring password;
    InputRedirection input;
    OutputRedirection output;
    OutputRedirection error;
    bool errorToOutput = false;  // standard error shares standard output's handle
    std::map<std::wstring, std::wstring> environment;  // put before the inherited variables
};

// The installer's write end of a child's standard-input pipe, owned. Write
// failures are stored, never thrown: 0x40027 when the child's end is gone,
// else 0x25d0004 with the Windows error as cause. Closing it ends the
// child's input.
class InputCommunicationLogic : public o_file {
public:
    explicit InputCommunicationLogic(void* writeEnd) : writeEnd_(writeEnd) {}
    ~InputCommunicationLogic() override;
    void Write(const void* buffer, uint32_t size, uint32_t* written) override;
    using o_file::Write;

private:
    void* writeEnd_;
};

// A running child. Used by one thread at a time.
class Control {
public:
    virtual ~Control() = default;
    // 0 before a successful start.
    virtual uint32_t GetProcessId() = 0;
    // Waits for the child to end and for every byte it wrote to a pipe to
    // reach its sink; the exit code, or -1 when it cannot be read. Calling it
    // again returns the same code.
    virtual int32_t Wait() = 0;
    // Ends the child with exit code 1.
    virtual bool Terminate() = 0;
    // The standard-input pipe's write end, once; null afterwards or when
    // the input is not a pipe.
    virtual std::unique_ptr<InputCommunicationLogic> TakeInput() = 0;
};

// Releasing the last reference closes the input pipe and the handles but
// never waits for the child: a program that keeps running (a browser opened
// for an address) does not hold up its starter. Pumps of a child not waited
// for finish on their own when its pipes close.
std::shared_ptr<Control> StartProcess(const StartParameters& parameters);

// The command line CreateProcess receives for these parameters (exposed for
// tests and logging). Throws 0x25d0005 when commandLine cannot be split.
std::wstring BuildCommandLine(const StartParameters& parameters);
// Quotes each token so that the Windows command-line rules split the result
// back into exactly these tokens; a token holding an operator of the command
// interpreter ("&", "|", "<", ">", "^") is quoted as well, so that the
// interpreter takes it as text.
std::wstring JoinCommandLine(const std::vector<std::wstring>& tokens);
// The wide environment block for the parameters; empty when the child
// inherits the installer's environment unchanged.
std::wstring BuildEnvironmentBlock(const std::map<std::wstring, std::wstring>& environment);

}  // namespace ChildProcess
