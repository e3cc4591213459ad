// Serves the update manifest fake on a free port for one test program.
// usage: node update_fake.mjs SOURCE_DIR KEYS_DIR VERSION PACKAGE_FILE
// Prints the base address, then reads commands, one a line, and answers "ok":
//   publish VERSION BASE64 [SIGNED_AS]   omit-length on|off
// SIGNED_AS: the version the signature names instead ("-": none).
import readline from 'node:readline';

const [source, keysDir, version, packageFile] = process.argv.slice(2);
const { readKeys } = await import(`${source}/testing/fakes/lib/fake-server.js`);
const { UpdaterFake } = await import(`${source}/testing/fakes/maker/service.js`);
const fake = new UpdaterFake({ keysDir, version, packageFile });
console.log(await fake.listen(0, readKeys(keysDir)));
for await (const line of readline.createInterface({ input: process.stdin })) {
  const [command, a, b, c] = line.trim().split(' ');
  if (command === 'publish') {
    const signedAs = c === undefined ? a : c === '-' ? null : c;
    fake.publish({ version: a, packageBytes: Buffer.from(b, 'base64'), signedAs });
  }
  if (command === 'omit-length') fake.omitLength = a === 'on';
  console.log('ok');
}
await fake.close();
process.exit(0);
