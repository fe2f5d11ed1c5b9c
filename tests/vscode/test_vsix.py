"""`make vsix`'s file: editors/vscode/package-vsix.sh builds the .vsix, which
holds the extension's code and nothing to build it, under velkordb's one
version, with a manifest that declares the debugger, the process picker
behind ${command:pickProcess} and the launch and attach snippets. Exits 77
(skipped) where node or npm is missing."""
import json    # py24: ok (registered from 2.6 on)
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, REPOSITORY)
from velkordb import version

SCRIPT = os.path.join(REPOSITORY, 'editors', 'vscode', 'package-vsix.sh')


def on_path(name):
    for folder in os.environ.get('PATH', '').split(os.pathsep):
        if folder and os.access(os.path.join(folder, name), os.X_OK):
            return True
    return False


class Vsix(unittest.TestCase):

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix='velkordb-vsix-')
        path = os.path.join(self.scratch, 'out', 'velkordb.vsix')
        proc = subprocess.Popen(['sh', SCRIPT, path], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, cwd=self.scratch)
        out = proc.communicate()[0]
        self.assertEqual(proc.returncode, 0, out)
        self.vsix = zipfile.ZipFile(path)
        self.package = json.loads(self.vsix.read('extension/package.json'))

    def tearDown(self):
        self.vsix.close()
        shutil.rmtree(self.scratch, True)

    def test_files(self):
        names = sorted(self.vsix.namelist())
        self.assertEqual(names, ['[Content_Types].xml', 'extension.vsixmanifest',
                                 'extension/README.md', 'extension/extension.js',
                                 'extension/finder.js', 'extension/package.json'])
        # What the code requires of its own is in the file.
        for name in ('extension/extension.js', 'extension/finder.js'):
            for required in re.findall(r"require\('\./(\w+)'\)", self.vsix.read(name)):
                self.assertTrue('extension/%s.js' % required in names, (name, required))
        self.assertEqual(self.package['main'], './extension.js')

    def test_manifest(self):
        package = self.package
        self.assertEqual(package['version'], version.VERSION)
        manifest = self.vsix.read('extension.vsixmanifest')
        identity = re.search(r'<Identity [^>]*>', manifest).group(0)
        for attribute in ('Id="velkordb"', 'Version="%s"' % version.VERSION,
                          'Publisher="velkordb"'):
            self.assertTrue(attribute in identity, identity)
        self.assertTrue('Id="Microsoft.VisualStudio.Code.Engine" Value="%s"'
                        % package['engines']['vscode'] in manifest)
        debugger = package['contributes']['debuggers'][0]
        self.assertEqual(debugger['type'], 'velkordb')
        self.assertTrue('onDebugResolve:velkordb' in package['activationEvents'])
        picker = debugger['variables']['pickProcess']
        self.assertTrue(picker in [c['command'] for c in package['contributes']['commands']])
        self.assertTrue('onCommand:' + picker in package['activationEvents'])
        attach = debugger['configurationAttributes']['attach']['properties']
        self.assertTrue('port' in attach and 'processId' in attach, attach)
        self.assertEqual(debugger['configurationAttributes']['launch']['required'], ['program'])

    def test_snippets(self):
        debugger = self.package['contributes']['debuggers'][0]
        bodies = [snippet['body'] for snippet in debugger['configurationSnippets']]
        self.assertEqual([(b['type'], b['request']) for b in bodies],
                         [('velkordb', 'launch'), ('velkordb', 'attach'), ('velkordb', 'attach')])
        self.assertEqual(bodies[0]['program'], '^"\\${file}"')
        self.assertEqual((bodies[1]['host'], bodies[1]['port']), ('127.0.0.1', 5678))
        self.assertEqual(bodies[2]['processId'], '^"\\${command:pickProcess}"')


if __name__ == '__main__':
    if not (on_path('node') and on_path('npm')):
        print 'node or npm is not installed: the .vsix is not built'
        sys.exit(77)
    unittest.main()
