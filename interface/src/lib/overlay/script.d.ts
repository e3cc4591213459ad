// The overlay bundled into one self-contained script (see vite.config.ts).
declare module 'virtual:quenfold-overlay' {
  const script: string;
  export default script;
}
