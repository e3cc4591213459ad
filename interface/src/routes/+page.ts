// "/" is served by the fallback page, which every unknown path also gets.
export const prerender = false;
