#!/usr/bin/env python3
"""Writes zelkalac's bash, zsh and fish completions from the program itself:
its option table (zelkalac --list-options gives every spelling) and its usage
text (zelkalac --help gives, per section, the options, their values and their
one-line descriptions). Nothing about the options is written twice.

  make_completions.py PROGRAM OUT_DIR
"""
import os
import re
import subprocess
import sys

COMMANDS = ["decode", "test", "info"]
# What a value names, for the shells' file completion.
VALUE_FILES = {"OUTPUT", "FILE", "PATH"}
VALUE_DIRS = {"DIR"}
VALUE_CHOICES = {
    "FORMAT": ["s16", "s24", "s32", "f32", "default"],
    "SOURCE": ["path", "memory", "procs", "url", "host"],
}


def read(program, *args):
    return subprocess.run([program, *args], check=True, capture_output=True, text=True).stdout


def parse_help(text):
    """Options by spelling: (commands, value name or None, description)."""
    options = {}
    section = None
    current = None
    for line in text.splitlines():
        heading = re.match(r"^([a-z ]+) options:$", line)
        if heading:
            words = heading.group(1).replace(" and ", " ").split()
            section = COMMANDS if words == ["common"] else words
            current = None
            continue
        if not line.strip():
            section, current = (section if line == "" and current else None), None
            continue
        # "  -o, --output OUTPUT  text": spellings, each perhaps with its
        # value's name in capitals, then the description.
        match = re.match(r"^  (-[\w-]+(?: [A-Z]+)?(?:, -[\w-]+(?: [A-Z]+)?)*)\s*(.*)$", line)
        if section and match:
            spellings, description = match.group(1), match.group(2)
            names, value = [], None
            for part in spellings.split(", "):
                bits = part.split(" ")
                names.append(bits[0])
                if len(bits) > 1:
                    value = bits[1]
            current = (tuple(names), value)
            for name in names:
                options[name] = (list(section), value, description)
            continue
        if section and current and line.startswith("                  "):
            names, value = current
            for name in names:
                commands, value, description = options[name]
                options[name] = (commands, value, (description + " " + line.strip()).strip())
    return options


def main():
    program, out_dir = sys.argv[1], sys.argv[2]
    spellings = [n for n in read(program, "--list-options").split() if n]
    described = parse_help(read(program, "--help"))
    missing = [n for n in spellings if n not in described]
    if missing:
        sys.exit("make_completions: the usage text does not describe " + ", ".join(missing))
    os.makedirs(out_dir, exist_ok=True)

    def of(command):
        return [n for n in spellings if command in described[n][0]]

    def short(text):
        first = re.split(r"[;(]", text)[0].strip()
        return first.replace("'", "").replace('"', "")

    # bash
    lines = ["# bash completion for zelkalac (generated from zelkalac --help)",
             "_zelkalac() {",
             '  local cur prev command="${COMP_WORDS[1]}"',
             "  _init_completion 2>/dev/null || { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; }",
             "  if [ \"$COMP_CWORD\" -eq 1 ]; then",
             "    COMPREPLY=($(compgen -W '%s --help --version' -- \"$cur\")); return" % " ".join(COMMANDS),
             "  fi",
             '  case "$prev" in']
    by_value = {}
    for name in spellings:
        value = described[name][1]
        if value:
            by_value.setdefault(value, []).append(name)
    for value, names in sorted(by_value.items()):
        if value in VALUE_CHOICES:
            action = "COMPREPLY=($(compgen -W '%s' -- \"$cur\"))" % " ".join(VALUE_CHOICES[value])
        elif value in VALUE_DIRS:
            action = "COMPREPLY=($(compgen -d -- \"$cur\"))"
        elif value in VALUE_FILES:
            action = "COMPREPLY=($(compgen -f -- \"$cur\"))"
        else:
            action = "COMPREPLY=()"
        lines.append("    %s) %s; return ;;" % ("|".join(names), action))
    lines.append("  esac")
    lines.append('  case "$command" in')
    for command in COMMANDS:
        lines.append("    %s) local options='%s' ;;" % (command, " ".join(of(command))))
    lines += ["    *) return ;;", "  esac",
              '  if [[ "$cur" == -* ]]; then',
              '    COMPREPLY=($(compgen -W "$options" -- "$cur"))',
              "  else",
              "    COMPREPLY=($(compgen -f -X '!*.@(m4a|M4A|mp4|m4b)' -- \"$cur\") $(compgen -d -- \"$cur\"))",
              "  fi",
              "}",
              "complete -F _zelkalac zelkalac", ""]
    with open(os.path.join(out_dir, "zelkalac"), "w") as f:
        f.write("\n".join(lines))

    # zsh
    lines = ["#compdef zelkalac", "# zsh completion for zelkalac (generated from zelkalac --help)",
             "_zelkalac() {",
             "  local -a commands",
             "  commands=(" + " ".join("'%s'" % c for c in COMMANDS) + ")",
             "  if (( CURRENT == 2 )); then",
             "    _describe command commands; return",
             "  fi",
             "  case $words[2] in"]
    for command in COMMANDS:
        arguments = []
        for name in of(command):
            value, description = described[name][1], short(described[name][2])
            argument = "'%s[%s]" % (name, description.replace("[", "(").replace("]", ")"))
            if value:
                if value in VALUE_CHOICES:
                    argument += ":%s:(%s)" % (value.lower(), " ".join(VALUE_CHOICES[value]))
                elif value in VALUE_DIRS:
                    argument += ":%s:_files -/" % value.lower()
                elif value in VALUE_FILES:
                    argument += ":%s:_files" % value.lower()
                else:
                    argument += ":%s: " % value.lower()
            arguments.append(argument + "'")
        arguments.append("'*:input:_files -g \"*.(m4a|M4A|mp4|m4b)\"'")
        lines.append("    %s) _arguments %s ;;" % (command, " ".join(arguments)))
    lines += ["  esac", "}", '_zelkalac "$@"', ""]
    with open(os.path.join(out_dir, "_zelkalac"), "w") as f:
        f.write("\n".join(lines))

    # fish
    lines = ["# fish completion for zelkalac (generated from zelkalac --help)",
             "complete -c zelkalac -f",
             "complete -c zelkalac -n __fish_use_subcommand -a '%s'" % " ".join(COMMANDS)]
    for name in spellings:
        commands, value, description = described[name]
        condition = "__fish_seen_subcommand_from " + " ".join(commands)
        flag = "-l " + name[2:] if name.startswith("--") else "-s " + name[1:]
        extra = ""
        if value in VALUE_CHOICES:
            extra = " -x -a '%s'" % " ".join(VALUE_CHOICES[value])
        elif value in VALUE_FILES or value in VALUE_DIRS:
            extra = " -r -F"
        elif value:
            extra = " -x"
        lines.append("complete -c zelkalac -n '%s' %s%s -d '%s'" %
                     (condition, flag, extra, short(description)))
    lines.append("complete -c zelkalac -n '__fish_seen_subcommand_from %s' -F" % " ".join(COMMANDS))
    lines.append("")
    with open(os.path.join(out_dir, "zelkalac.fish"), "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
