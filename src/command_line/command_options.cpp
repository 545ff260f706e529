/*
 * Wraps QCommandLineParser for one command. The constructor registers each declared option. parse
 * checks the arguments against them and adds checks the parser lacks. helpText lays the same
 * declarations out as an aligned, wrapped help block. isSet, value and positional read what the
 * last parse filled in.
 */
#include "command_line/command_options.h"

CommandOptions::CommandOptions(QString command, const QList<CommandOption>& options)
    : command_(std::move(command)), options_(options) {
    // With this mode, "-json" is read as the long option json rather than as the letters j, s, o,
    // n.
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const CommandOption& option : options_)
        parser_.addOption(QCommandLineOption(option.names, option.description, option.valueName));
}

QString CommandOptions::parse(const QStringList& arguments) {
    // arguments[0] is the program and arguments[1] the command, so the parser gets the program
    // followed by everything from index 2.
    const QString see = QStringLiteral(" (see corvane %1 --help)").arg(command_);
    // The parser takes the program's name first, and the command is not an argument of it.
    if (!parser_.parse(QStringList{arguments.value(0)} + arguments.mid(2)))
        return parser_.errorText() + see;
    // A long option with one dash (-json) would be read as something else.
    for (const QString& argument : arguments.mid(2)) {
        // What follows "--" is positional, so none of it is checked for dashes.
        if (argument == u"--")
            break;
        // Any single-dash argument longer than two characters is refused: "-h" passes, while
        // "-json" is refused even though the parser accepted it as --json.
        if (argument.size() > 2 && argument.startsWith(u'-') && !argument.startsWith(u"--"))
            return QStringLiteral("unknown option %1; long options take two dashes (-%1)")
                       .arg(argument) +
                   see;
    }
    // Given twice, the last would win without a word.
    for (const QString& name : parser_.optionNames()) {
        // QCommandLineParser keeps every value given, so a second --launch shows up here as two
        // values.
        if (parser_.values(name).size() > 1)
            return QStringLiteral("--%1 is given more than once").arg(name) + see;
    }
    return QString();
}

QString CommandOptions::helpText() const {
    constexpr qsizetype kWidth = 80;
    QStringList left;
    qsizetype column = 0;
    for (const CommandOption& option : options_) {
        QStringList names;
        for (const QString& name : option.names)
            names += (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        QString text = QStringLiteral("  ") + names.join(QStringLiteral(", "));
        if (!option.valueName.isEmpty())
            text += u' ' + option.valueName;
        // The name column is the widest names text plus a two-space gap: "  --launch ID" (13
        // characters) makes it 15.
        column = std::max(column, text.size() + 2);
        left += text;
    }
    QString help = QStringLiteral("Options:\n");
    for (qsizetype i = 0; i < options_.size(); ++i) {
        // The description's words, wrapped beside the names.
        QString line = left[i].leftJustified(column);
        bool first = true;
        for (const QString& word : options_[i].description.split(u' ')) {
            // A word goes to a fresh, indented line once it would pass 80 characters. The first
            // word of a line is always placed, so an overlong word overruns rather than loops.
            if (!first && line.size() + 1 + word.size() > kWidth) {
                help += line + u'\n';
                line = QString(column, u' ');
                first = true;
            }
            line += (first ? QString() : QStringLiteral(" ")) + word;
            first = false;
        }
        help += line + u'\n';
    }
    return help;
}

bool CommandOptions::asksForJson(const QStringList& arguments) {
    // Only an exact "--json" counts; "--json=x" does not.
    return arguments.contains(QStringLiteral("--json"));
}
