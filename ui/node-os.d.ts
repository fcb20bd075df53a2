// The one part of Node.js that the build's configuration (vite.config.ts) reads, which runs in
// Node.js: the page itself is typed without Node's types.
declare module "node:os" {
  export function availableParallelism(): number;
}
