#pragma once

#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

// One option of a command: its names (the first is the long one), the name of its value
// (empty for a switch) and what it does, as the help says it.
struct CommandOption {
    QStringList names;
    QString valueName;
    QString description;
};

// A command's options, declared once: its parser and the options part of its help are
// made from them.
class CommandOptions {
  public:
    CommandOptions(QString command, const QList<CommandOption>& options);

    // Parses the program's `arguments` (the command's name second): `--name value`,
    // `--name=value`. Empty when they are sound; else what is wrong, and where to look:
    // an unknown option, a long option with one dash (-json), one given twice, a value
    // missing.
    QString parse(const QStringList& arguments);
    bool isSet(const QString& name) const { return parser_.isSet(name); }
    QString value(const QString& name) const { return parser_.value(name); }
    QStringList positional() const { return parser_.positionalArguments(); }

    // "Options:" and a line or more for each, the descriptions side by side.
    QString helpText() const;

    // Whether `arguments` ask for a JSON document: asked before they are parsed, so that
    // a refusal of them is a document too.
    static bool asksForJson(const QStringList& arguments);

  private:
    QString command_;
    QList<CommandOption> options_;
    QCommandLineParser parser_;
};
