// Executes GraphQL on Shopify's own published schemas (from
// @shopify/hydrogen-react), so queries are validated as the real API does.
import { createRequire } from 'node:module';
import { buildClientSchema, parse, validate, execute, getDirectiveValues, GraphQLError } from 'graphql';

const require = createRequire(import.meta.url);

export function loadSchema(file) {
  const json = require(`@shopify/hydrogen-react/${file}`);
  return buildClientSchema(json.data ?? json);
}

// Answers {status, body} for a GraphQL POST body; errors go out as 200
// with `errors`, as Shopify answers them.
// prepare(operation, variables) gives {rootValue, extensions} once the
// operation is known (its directives set the context).
export async function runGraphql(schema, raw, prepare) {
  let req;
  try {
    req = JSON.parse(raw.toString('utf8'));
  } catch {
    return { status: 400, body: { errors: [{ message: 'Invalid JSON in request body', extensions: { code: 'BAD_REQUEST' } }] } };
  }
  if (typeof req.query !== 'string') {
    return { status: 200, body: { errors: [{ message: 'No query string was present', extensions: { code: 'BAD_REQUEST' } }] } };
  }
  let doc;
  try {
    doc = parse(req.query);
  } catch (e) {
    return { status: 200, body: { errors: [format(e)] } };
  }
  const problems = validate(schema, doc);
  if (problems.length) return { status: 200, body: { errors: problems.map(format) } };
  const op = doc.definitions.find((d) => d.kind === 'OperationDefinition' && (!req.operationName || d.name?.value === req.operationName));
  let prepared;
  try {
    prepared = prepare(op, req.variables || {});
  } catch (e) {
    return { status: 200, body: { errors: [format(e)] } };
  }
  const { rootValue, extensions } = prepared;
  const result = await execute({ schema, document: doc, rootValue, variableValues: req.variables || {}, operationName: req.operationName });
  const body = {};
  if (result.errors?.length) body.errors = result.errors.map(format);
  if (result.data !== undefined) body.data = result.data;
  if (extensions) body.extensions = extensions;
  return { status: 200, body };
}

function format(e) {
  const j = e instanceof GraphQLError ? e.toJSON() : { message: String(e.message) };
  return { ...j, extensions: { code: j.extensions?.code || 'BAD_REQUEST', ...j.extensions } };
}

export { getDirectiveValues, GraphQLError };
