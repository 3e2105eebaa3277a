// omra: drives the ADC test bench from the command line.
#include <CLI/CLI.hpp>

#include <iostream>
#include <string_view>

#include "report.hpp"
#include "tool.hpp"

namespace {

// --json anywhere on the line: the parse may have stopped before it.
bool wantsJson(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--json") return true;
    return false;
}

// A usage error exits 2; with --json it goes to standard output as JSON.
int jsonUsageError(const std::string &message) {
    std::cout << omra::report::dump(omra::report::usage(message)) << '\n';
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace omra::tool;
    CLI::App app{"omra: find the bench's boards, drive the converter's registers, program "
                 "and run the capture board"};
    app.set_help_all_flag("--help-all", "Show the help of every command");
    Tool tool;
    tool.addGlobalOptions(app);
    bool version = false;
    app.add_flag("--version", version, "Show the versions, the build platform and what is compiled in");
    app.require_subcommand(0, 1);

    addListCommands(app, tool);
    addSearchCommands(app, tool);
    addRegsCommands(app, tool);
    addCaptureCommands(app, tool);
    addCalibrateCommands(app, tool);
    addRegFileCommands(app, tool);
    addSettingsCommands(app, tool);
    addClockCommands(app, tool);
    addFlashCommands(app, tool);
    addMeasureCommands(app, tool);
    addServeCommands(app, tool);
    addResultsCommands(app, tool);
    addSweepCommands(app, tool);
    addRunsCommands(app, tool);

    try {
        app.parse(argc, argv);
        if (version && app.get_subcommands().empty()) {
            printVersion(tool);
            return 0;
        }
        if (app.get_subcommands().empty()) throw CLI::RequiredError("A subcommand");
    } catch (const CLI::ParseError &e) {
        // --help succeeds; every usage error exits 2, whatever its kind.
        if (e.get_exit_code() != 0 && wantsJson(argc, argv)) return jsonUsageError(e.what());
        return app.exit(e) == 0 ? 0 : 2;
    } catch (const ToolError &e) {
        tool.reportError(e);
        return 1;
    } catch (const std::invalid_argument &e) {
        if (wantsJson(argc, argv)) return jsonUsageError(e.what());
        std::cerr << "omra: " << e.what() << '\n';
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "omra: " << e.what() << '\n';
        return 1;
    }
    return tool.exitStatus();
}
