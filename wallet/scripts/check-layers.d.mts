export const FLOORS: readonly string[];

export function importsOf(text: string, fileName?: string): string[];

export function layerViolations(srcDir: string): string[];
