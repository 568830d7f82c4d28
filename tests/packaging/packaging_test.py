#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The installed documents and the bash completion against the program.

  packaging_test.py PATH/TO/kd718 SOURCE_DIR BUILD_PACKAGING_DIR

"kd718 --help" is the reference: every command, option and exit status it
lists must be in the manual page (and nothing more), and the completion must
offer every command and option. A change to the help that fails here names
what to add to packaging/man/kd718.1.in or packaging/kd718.bash-completion.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

KD718, SOURCE, BUILT = (os.path.abspath(a) for a in sys.argv[1:4])
del sys.argv[1:4]
MAN_SOURCE = os.path.join(SOURCE, 'packaging/man/kd718.1.in')
COMPLETION = os.path.join(SOURCE, 'packaging/kd718.bash-completion')
BASH_COMPLETION = '/usr/share/bash-completion/bash_completion'


def leading_words(text):
    """The command words at the start of a synopsis: 'clock set [now|..]' -> 'clock set'."""
    words = []
    for word in text.split():
        if not re.fullmatch(r'[a-z]+', word):
            break
        words.append(word)
    return ' '.join(words)


def option_names(text):
    """The options a line starts with: '--help, --version' or '--wait[=S]  wait ...'."""
    names = []
    for word in text.split():
        m = re.fullmatch(r'(--?[a-z][a-z-]*)(\[?=\S*)?,?', word)
        if m:
            names.append(m.group(1))
        elif not re.fullmatch(r'[A-Z][A-Z.|-]*', word):  # DEVICE, FILE: the option's argument
            break
    return names


def parse_help(text):
    commands, options, statuses = set(), set(), set()
    section = None
    for line in text.splitlines():
        if re.fullmatch(r'[A-Z][a-z ]*:', line):
            section = line[:-1]
            continue
        if line.startswith('Exit status:'):
            section = 'Exit status'
        if not line.strip():
            section = None
        elif section == 'Commands' and re.match(r'  [a-z]', line):
            synopsis = re.split(r'\s{2,}', line.strip())[0]
            for alternative in synopsis.split(' | '):
                commands.add(leading_words(alternative))
        elif section == 'Options' and re.match(r'  -', line):
            options.update(option_names(line))
        elif section == 'Exit status':
            statuses.update(re.findall(r'(?:^|: |; )(\d+) ', line))
    return commands, options, statuses


def parse_man(text):
    """The bold tags of the .TP items in COMMANDS, OPTIONS and EXIT STATUS."""
    commands, options, statuses = set(), set(), set()
    section, lines = None, text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith('.SH '):
            section = line[4:].strip('"')
        elif line == '.TP' and i + 1 < len(lines):
            tag = re.sub(r'\\f[BIRP]|^\.[BI]R? ', '', lines[i + 1]).replace('\\-', '-')
            if section == 'COMMANDS':
                commands.add(leading_words(tag))
            elif section == 'OPTIONS':
                options.update(option_names(tag))
            elif section == 'EXIT STATUS':
                statuses.add(tag.strip())
    return commands, options, statuses


def help_text():
    out = subprocess.run([KD718, '--help'], capture_output=True, text=True, check=True).stdout
    commands, options, statuses = parse_help(out)
    # The parser must have found the help's lists, or the checks below check nothing.
    assert {'list', 'clock set', 'schedule write', 'boot', 'run'} <= commands, commands
    assert {'--device', '--wait', '--help', '--version'} <= options, options
    assert {'0', '5'} <= statuses, statuses
    return commands, options, statuses


class ManPageFollowsHelp(unittest.TestCase):
    def test_same_commands_options_and_statuses(self):
        with open(MAN_SOURCE, encoding='utf-8') as f:
            man = parse_man(f.read())
        faults = []
        for what, in_help, in_man in zip(('commands', 'options', 'exit statuses'), help_text(), man):
            if in_help - in_man:
                faults.append(f'{what} that "kd718 --help" lists and the page does not: {sorted(in_help - in_man)}')
            if in_man - in_help:
                faults.append(f'{what} on the page that "kd718 --help" does not list: {sorted(in_man - in_help)}')
        self.assertFalse(faults, f'{MAN_SOURCE} (one .TP item each):\n' + '\n'.join(faults))

    def test_parsers_read_what_they_are_given(self):
        help_fixture = ('Usage: kd718 [--x] COMMAND\n\nCommands:\n'
                        '  list                  every attached KD718\n'
                        '  schedule diff FILE    compares\n'
                        '  boot | run            switch\n'
                        '                        continued --not-an-option\n\nOptions:\n'
                        '  --device DEVICE the device (see --all)\n'
                        '  --wait[=S]      wait\n'
                        '  --help, --version\n\n'
                        'Exit status: 0 done; 1 failed; 2 usage\n3 none.\n')
        self.assertEqual(parse_help(help_fixture),
                         ({'list', 'schedule diff', 'boot', 'run'},
                          {'--device', '--wait', '--help', '--version'}, {'0', '1', '2', '3'}))
        man_fixture = ('.SH COMMANDS\n.TP\n.B list\ntext\n.TP\n\\fBschedule diff\\fR \\fIFILE\\fR\nx\n'
                       '.SH OPTIONS\n.TP\n\\fB\\-\\-wait\\fR[=\\fIS\\fR]\nwaits\n.TP\n.B \\-\\-json\nj\n'
                       '.SH "EXIT STATUS"\n.TP\n.B 4\nfile\n.SH EXAMPLES\n.TP\n.B other\n')
        self.assertEqual(parse_man(man_fixture), ({'list', 'schedule diff'}, {'--wait', '--json'}, {'4'}))


def complete(line, cwd=None, env=None):
    """What Tab offers at the end of line, as bash-completion runs _kd718."""
    # Words as bash splits them: at blanks, and at the word-break characters
    # : and = (each run of them a word of its own).
    words = []
    for blank_word in line.split():
        words += [w for w in re.split(r'([:=]+)', blank_word) if w]
    if line.endswith(' ') or not words:
        words.append('')
    script = (f'. {BASH_COMPLETION}; . {COMPLETION}\n'
              'COMP_LINE=$1; COMP_POINT=${#1}; shift\n'
              'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))\n'
              '_kd718 "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"\n'
              'printf "%s\\n" "${COMPREPLY[@]}"\n')
    out = subprocess.run(['bash', '-c', script, 'bash', line] + words, capture_output=True, text=True,
                         cwd=cwd, env=env, check=True).stdout
    return {w for w in out.split('\n') if w}


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='kd718-completion.')
        devices = os.path.join(cls.work, 'devices')
        os.mkdir(devices)
        for name, ident in (('kd1', 301), ('kd2', 302)):
            with open(os.path.join(devices, name + '.json'), 'w') as f:
                f.write('{"id": %d, "latency_ms": 0}' % ident)
        runtime = os.path.join(cls.work, 'runtime')
        os.mkdir(runtime, 0o700)
        # A private runtime folder: kd718 list takes the single-instance
        # marker, which another test's program may hold.
        cls.env = dict(os.environ, KD718_SIMULATOR=devices, XDG_RUNTIME_DIR=runtime)
        cls.files = os.path.join(cls.work, 'files')
        os.mkdir(cls.files)
        os.mkdir(os.path.join(cls.files, 'sub dir'))
        for name in ('KD718.cbin', 'old.bin', 'week.shd', 'notes.txt', 'with blank.shd'):
            open(os.path.join(cls.files, name), 'w').close()
        cls.kd718 = KD718

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def offers(self, line):
        return complete(line.replace('kd718 ', self.kd718 + ' ', 1), cwd=self.files, env=self.env)

    def test_every_command_and_option_of_the_help(self):
        commands, options, _ = help_text()
        missing = {c.split()[0] for c in commands} - self.offers('kd718 ')
        for command in commands:
            if ' ' in command:
                first, second = command.split(' ', 1)
                if second not in self.offers(f'kd718 {first} '):
                    missing.add(command)
        missing |= options - self.offers('kd718 --')
        self.assertFalse(sorted(missing), f'commands and options of "kd718 --help" that {COMPLETION} does not offer')

    def test_what_tab_offers(self):
        devices = {'virtual:kd1/1', 'virtual:kd2/1', '301', '302', 'usb:kd1', 'usb:kd2'}
        cases = [
            ('kd718 --device ', devices),
            ('kd718 --device usb:', {'kd1', 'kd2'}),  # bash has already taken "usb:"
            ('kd718 --device virtual:kd', {'kd1/1', 'kd2/1'}),  # bash has already taken "virtual:"
            ('kd718 --device=virtual:kd2', {'kd2/1'}),
            ('kd718 --device 30', {'301', '302'}),
            ('kd718 --device 301 --device virtual:kd2/1 fl', {'flash'}),
            ('kd718 --json cl', {'clock'}),
            ('kd718 clock ', {'set'}),
            ('kd718 clock set ', {'now'}),
            ('kd718 schedule ', {'read', 'write', 'check', 'diff'}),
            ('kd718 schedule write ', {'week.shd', 'with blank.shd', 'sub dir'}),
            ('kd718 --all schedule read w', {'week.shd', 'with blank.shd'}),
            ('kd718 flash ', {'KD718.cbin', 'old.bin', 'sub dir'}),
            ('kd718 --wait=', set()),
            ('kd718 list ', set()),
            ('kd718 flash KD718.cbin ', set()),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.offers(line), expected)


class InstalledFilesValidate(unittest.TestCase):
    def run_tool(self, *command):
        r = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, f'{" ".join(command)}:\n{r.stdout}{r.stderr}')
        return r

    def test_metainfo_desktop_entry_and_manual_pages(self):
        metainfo = sorted(f for f in os.listdir(BUILT) if f.endswith('.metainfo.xml'))
        self.assertEqual(metainfo, ['example.kd718.commandline.metainfo.xml', 'example.kd718.servicetool.metainfo.xml'])
        for name in metainfo:
            self.run_tool('appstreamcli', 'validate', '--no-net', os.path.join(BUILT, name))
        self.run_tool('desktop-file-validate', os.path.join(BUILT, 'kd718.desktop'))
        pages = sorted(os.listdir(os.path.join(BUILT, 'man')))
        self.assertEqual(len([p for p in pages if p.endswith('.1')]), 3, pages)  # kd718, the window, the bench window
        for page in pages:
            if page.endswith('.1'):
                with self.subTest(page=page):
                    # Formatted as lintian formats it: any warning is a fault.
                    env = {'PATH': os.environ['PATH'], 'LC_ALL': 'C.UTF-8', 'MANROFFSEQ': '', 'MANWIDTH': '80'}
                    r = subprocess.run(['man', '--warnings', '-E', 'UTF-8', '-l', '-Tutf8', '-Z',
                                        os.path.join(BUILT, 'man', page)], capture_output=True, text=True, env=env)
                    self.assertEqual((r.returncode, r.stderr), (0, ''))


    def test_desktop_entry_opens_the_declared_file_kinds(self):
        import xml.etree.ElementTree as ET
        with open(os.path.join(BUILT, 'kd718.desktop'), encoding='utf-8') as f:
            entry = dict(line.rstrip('\n').split('=', 1) for line in f if '=' in line)
        self.assertRegex(entry['Exec'], r' %f$')  # one local file: the window's first argument
        ns = {'m': 'http://www.freedesktop.org/standards/shared-mime-info'}
        root = ET.parse(os.path.join(SOURCE, 'packaging/kd718-mime.xml')).getroot()
        declared = {t.get('type'): {g.get('pattern') for g in t.findall('m:glob', ns)}
                    for t in root.findall('m:mime-type', ns)}
        self.assertEqual(set(entry['MimeType'].rstrip(';').split(';')), set(declared))
        self.assertEqual(set().union(*declared.values()), {'*.cbin', '*.shd'})


def changelog_version():
    with open(os.path.join(SOURCE, 'debian/changelog'), encoding='utf-8') as f:
        return re.match(r'kd718 \(([^)]+)\)', f.readline()).group(1)


class OneVersion(unittest.TestCase):
    def test_program_pages_and_metadata_say_the_package_version(self):
        version = changelog_version()
        out = subprocess.run([KD718, '--version'], capture_output=True, text=True, check=True).stdout
        self.assertEqual(out.strip(), f'kd718 {version}')
        for page in os.listdir(os.path.join(BUILT, 'man')):
            with open(os.path.join(BUILT, 'man', page), encoding='utf-8') as f:
                th = next(line for line in f if line.startswith('.TH '))
            self.assertIn(f'"kd718 {version}"', th, page)
        for name in os.listdir(BUILT):
            if name.endswith('.metainfo.xml'):
                with open(os.path.join(BUILT, name), encoding='utf-8') as f:
                    self.assertRegex(f.read(), rf'<release version="{re.escape(version)}" date="\d{{4}}-\d\d-\d\d"/>')


class WindowPageFollowsProgram(unittest.TestCase):
    """The window has no --help: its page is held to the sources it documents."""

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE, 'packaging/man/kd718-gui.1.in'), encoding='utf-8') as f:
            cls.page = f.read()

    def section(self, name):
        m = re.search(r'^\.SH "?%s"?\n(.*?)(?=^\.SH )' % name, self.page, re.S | re.M)
        self.assertIsNotNone(m, name)
        return m.group(1)

    def test_exit_statuses_are_the_unattended_runs(self):
        # The statuses the unattended run finishes with and the window sets
        # (another instance, no marker), as numbered in the one enum.
        with open(os.path.join(SOURCE, 'src/core/ExitStatus.h'), encoding='utf-8') as f:
            numbers = dict(re.findall(r'^\s*(\w+) = (\d+),', f.read(), re.M))
        used = set()
        with open(os.path.join(SOURCE, 'src/firmware/UnattendedRun.cpp'), encoding='utf-8') as f:
            used |= set(re.findall(r'core::ExitStatus::(\w+)', f.read()))
        for name in os.listdir(os.path.join(SOURCE, 'src/app')):
            if name.endswith('.cpp'):
                with open(os.path.join(SOURCE, 'src/app', name), encoding='utf-8') as f:
                    used |= set(re.findall(r'unattendedStatus_ = core::ExitStatus::(\w+)', f.read()))
        statuses = {numbers[n] for n in used}
        _, _, in_page = parse_man('.SH "EXIT STATUS"\n' + self.section('EXIT STATUS'))
        self.assertEqual(in_page, statuses)

    def test_environment_names_what_the_window_reads(self):
        read = set()
        for folder in ('src/app', 'src/wiring', 'src/os'):
            for name in os.listdir(os.path.join(SOURCE, folder)):
                if name.endswith('.cpp'):
                    with open(os.path.join(SOURCE, folder, name), encoding='utf-8') as f:
                        read |= set(re.findall(r'qEnvironmentVariable\("([A-Z_0-9]+)"\)', f.read()))
        self.assertIn('KD718_SIMULATOR', read)
        documented = set(re.findall(r'^\.B ([A-Z_0-9]+)$', self.section('ENVIRONMENT'), re.M))
        self.assertFalse(read - documented, 'read by the window, not on its page')

    def test_no_folder_the_program_does_not_use(self):
        self.assertNotIn('.cache', self.page)
        # A line of .IR/.BR alternates fonts without blanks: only its first
        # words may be markup, the rest of the sentence belongs on a line of its own.
        for line in self.page.splitlines():
            if re.match(r'\.(IR|BR|RI|RB) ', line):
                self.assertLessEqual(len(line.split()), 4, line)


class PackageSettings(unittest.TestCase):
    """A packaged build takes its device settings from the environment and
    refuses placeholders, naming what to set."""

    def configure(self, env):
        build = tempfile.mkdtemp(prefix='kd718-configure.')
        self.addCleanup(shutil.rmtree, build)
        base = {k: v for k, v in os.environ.items() if not k.startswith('KD718_')}
        r = subprocess.run(['cmake', '-S', SOURCE, '-B', build, '-DKD718_PACKAGED=ON', '-DKD718_TESTS=OFF',
                            '-DKD718_BENCH=OFF'], capture_output=True, text=True, env=dict(base, **env))
        return r, build

    def test_placeholders_are_refused(self):
        real = {'KD718_VENDOR_STRING': 'Maker Ltd', 'KD718_USB_VID': '1209', 'KD718_USB_PID': '0001'}
        cases = [
            ({}, 'KD718_VENDOR_STRING ("kd718.example")'),
            ({'KD718_VENDOR_STRING': "the maker's domain"}, 'KD718_VENDOR_STRING ("the maker\'s domain")'),
            ({'KD718_USB_VID': '0000'}, 'KD718_USB_VID (0000)'),
            ({'KD718_USB_PID': '0000'}, 'KD718_USB_PID (0000)'),
            ({'KD718_USB_PID': '12345'}, 'KD718_USB_PID must be 4 hex digits'),
        ]
        for change, named in cases:
            env = dict(real, **change)
            if not change:
                env = {}
            with self.subTest(env=env):
                r, _ = self.configure(env)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(named, r.stderr)
                if 'must be' not in named:
                    self.assertIn('KD718_ALLOW_PLACEHOLDER_VENDOR=1', r.stderr)

    def test_settings_reach_rule_and_metadata(self):
        r, build = self.configure({'KD718_VENDOR_STRING': 'Maker Ltd', 'KD718_USB_VID': '12aB',
                                   'KD718_USB_PID': '00c1'})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('KD718_VENDOR_STRING = "Maker Ltd"', r.stdout)
        self.assertIn('12ab:00c1', r.stdout)
        with open(os.path.join(build, 'packaging/70-kd718.rules'), encoding='utf-8') as f:
            rule = [line for line in f if not line.startswith('#')]
        self.assertEqual(rule, ['SUBSYSTEM=="hidraw", ATTRS{idVendor}=="12ab", ATTRS{idProduct}=="00c1", '
                                'ATTRS{manufacturer}=="Maker Ltd", ATTRS{product}=="KD718|KD718_BOOT", '
                                'TAG+="uaccess"\n'])
        for name in ('example.kd718.commandline', 'example.kd718.servicetool'):
            with open(os.path.join(build, f'packaging/{name}.metainfo.xml'), encoding='utf-8') as f:
                self.assertIn('<modalias>usb:v12ABp00C1d*</modalias>', f.read())

    def test_a_package_for_no_device_when_asked(self):
        r, _ = self.configure({'KD718_ALLOW_PLACEHOLDER_VENDOR': '1'})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn('Placeholder settings', r.stderr)  # a warning, still

    def test_unknown_ids_leave_the_rule_to_the_strings(self):
        # The test build knows no USB ids: its rule matches the strings only.
        with open(os.path.join(BUILT, '70-kd718.rules'), encoding='utf-8') as f:
            rule = f.read()
        self.assertIn('ATTRS{product}=="KD718|KD718_BOOT"', rule)
        self.assertNotIn('idVendor', rule)


if __name__ == '__main__':
    unittest.main(verbosity=2)
