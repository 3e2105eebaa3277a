// omra: drives the ADC test bench from the command line.
#include <CLI/CLI.hpp>

#include <iostream>

#include "tool.hpp"

int main(int argc, char **argv) {
    using namespace omra::tool;
    CLI::App app{"omra: find the bench's boards, drive the converter's registers, program "
                 "and run the capture board"};
    app.set_help_all_flag("--help-all", "Show the help of every command");
    Tool tool;
    tool.addGlobalOptions(app);
    app.require_subcommand(1);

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
    addSweepCommands(app, tool);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help succeeds; every usage error exits 2, whatever its kind.
        return app.exit(e) == 0 ? 0 : 2;
    } catch (const ToolError &e) {
        tool.reportError(e);
        return 1;
    } catch (const std::invalid_argument &e) {
        std::cerr << "omra: " << e.what() << '\n';
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "omra: " << e.what() << '\n';
        return 1;
    }
    return tool.exitStatus();
}
