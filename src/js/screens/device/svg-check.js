// A strict first look at the QR code's SVG text before the browser parses it. Parsing malformed
// XML in the page makes the browser build an error document with inline styles, which the page's
// policy refuses and reports; so only text that is plainly well formed reaches the XML parser.
// Accepted: an optional XML declaration, comments and white space around one <svg> element whose
// elements are balanced, with quoted attributes and no doctype, CDATA or processing instructions.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29"><path d="M1 1h7v7H1z"/></svg>

const NAME = '[A-Za-z_][\\w:.-]*';
const ATTRIBUTE = `\\s+${NAME}\\s*=\\s*(?:"[^"<]*"|'[^'<]*')`;
const TAG = new RegExp(`^<(/?)(${NAME})((?:${ATTRIBUTE})*)\\s*(/?)>`);
const DECLARATION = /^<\?xml(?:\s+[\w:.-]+\s*=\s*(?:"[^"<]*"|'[^'<]*'))*\s*\?>/;
const COMMENT = /^<!--(?:(?!--)[\s\S])*-->/;

export function looksLikeWellFormedSvg(text) {
  if (typeof text !== 'string') return false;
  let rest = text.replace(/^\uFEFF/, '');
  const declaration = rest.match(DECLARATION);
  if (declaration) rest = rest.slice(declaration[0].length);
  const stack = [];
  let roots = 0;
  while (rest.length) {
    const lt = rest.indexOf('<');
    const textPart = lt < 0 ? rest : rest.slice(0, lt);
    // Outside the root only white space may stand; inside, text is fine but no stray markup.
    if (!stack.length && textPart.trim()) return false;
    if (/[>]/.test(textPart) && !stack.length) return false;
    if (lt < 0) break;
    rest = rest.slice(lt);
    const comment = rest.match(COMMENT);
    if (comment) {
      rest = rest.slice(comment[0].length);
      continue;
    }
    const tag = rest.match(TAG);
    if (!tag) return false;
    const [whole, closing, name, , selfClosing] = tag;
    rest = rest.slice(whole.length);
    if (closing) {
      if (selfClosing || tag[3] || stack.pop() !== name) return false;
      continue;
    }
    if (!stack.length) {
      roots++;
      if (roots > 1 || name !== 'svg') return false;
    }
    if (!selfClosing) stack.push(name);
  }
  return roots === 1 && stack.length === 0;
}
